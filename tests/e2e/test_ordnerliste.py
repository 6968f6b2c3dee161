"""Window tests of the folder list at start-up: the real program on a fresh home, on a home whose
list file cannot be read, and on a home whose list needs no repair."""
import json
import os
import shutil
import tempfile
import unittest

from kelbo_fenster import hauptprogramm
from test_beenden import Lauf

BEISEITE = "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als "


class ListeBeimStart(unittest.TestCase):
    def setUp(self):
        self.heim = tempfile.mkdtemp(prefix="kelbo-liste-")
        self.lauf = None

    def tearDown(self):
        if self.lauf:
            self.lauf.schluss()
        shutil.rmtree(self.heim, ignore_errors=True)

    def konfig(self, *teile):
        return os.path.join(self.heim, ".config", "app.kelbo.studium.desktop", *teile)

    def starten(self):
        self.lauf = Lauf(heim=self.heim)
        # Once the page answers, setup has long run.
        return self.lauf.k.huelle("ordner_liste")

    def liste(self):
        with open(self.konfig("ordnerliste.json"), encoding="utf-8") as d:
            return json.load(d)

    def test_frisches_heim_bekommt_eine_liste_mit_dem_konto(self):
        stand = self.starten()
        self.assertEqual(stand["aktiv"], "konto")
        self.assertEqual(stand["epoche"], 1)
        self.assertEqual([e["id"] for e in stand["ordner"]], ["konto"])
        self.assertTrue(stand["ordner"][0]["erreichbar"])
        datei = self.liste()
        self.assertEqual(datei["aktiv"], "konto")
        self.assertEqual([e["id"] for e in datei["ordner"]], ["konto"])
        self.assertNotIn("Liste der Kelbo-Ordner", self.lauf.stderr())

    def test_unlesbare_liste_wird_beiseitegelegt(self):
        os.makedirs(self.konfig())
        with open(self.konfig("ordnerliste.json"), "w") as d:
            d.write("{")
        stand = self.starten()
        zeilen = [z for z in self.lauf.stderr().splitlines() if z.startswith(BEISEITE)]
        self.assertEqual(len(zeilen), 1, self.lauf.stderr())
        beiseite = zeilen[0][len(BEISEITE):]
        self.assertTrue(beiseite.startswith(self.konfig("ordnerliste.json.kaputt-")), beiseite)
        self.assertTrue(beiseite[len(self.konfig("ordnerliste.json.kaputt-")):].isdigit())
        with open(beiseite) as d:
            self.assertEqual(d.read(), "{")
        self.assertEqual([e["id"] for e in self.liste()["ordner"]], ["konto"])
        self.assertEqual([e["id"] for e in stand["ordner"]], ["konto"])

    def test_reparierte_liste_wird_nicht_neu_geschrieben(self):
        os.makedirs(self.konfig())
        text = json.dumps({"v": 1, "aktiv": "konto",
                           "ordner": [{"id": "konto", "art": "konto", "name": "Mein Konto", "angelegt": 5}]},
                          indent=2, ensure_ascii=False)
        with open(self.konfig("ordnerliste.json"), "w") as d:
            d.write(text)
        vorher = os.stat(self.konfig("ordnerliste.json"))
        stand = self.starten()
        self.assertEqual(stand["ordner"][0]["name"], "Mein Konto")
        nachher = os.stat(self.konfig("ordnerliste.json"))
        self.assertEqual((vorher.st_ino, vorher.st_mtime_ns), (nachher.st_ino, nachher.st_mtime_ns))
        with open(self.konfig("ordnerliste.json")) as d:
            self.assertEqual(d.read(), text)


if __name__ == "__main__":
    hauptprogramm()

"""Window tests of names that hold no regular file: a FIFO as the marker of the open list folder
at start-up, and a FIFO among the files of the data folder. The program must start, and every
command must answer, on both ways of reading a file."""
import json
import os
import stat

from kelbo_fenster import Abgelehnt, Kelbo, MitHeim, hauptprogramm
from test_direkt import _RUFE

KEINE_DATEI = "ist keine gewöhnliche Datei"
ID = "o0000000001"


class Sonderdateien(MitHeim):
    praefix = "kelbo-sonderdateien-"

    def rufe(self, weg, name, body):
        r = self.k.async_skript(_RUFE, weg, name, body, None)
        if not r["ok"]:
            raise Abgelehnt(r["fehler"])
        w = r["wert"]
        return w["__text"] if isinstance(w, dict) and set(w) == {"__text"} else w

    def abgelehnt(self, weg, name, body):
        with self.assertRaises(Abgelehnt) as a:
            self.rufe(weg, name, body)
        return a.exception.text

    def test_fifo_als_marke_des_offenen_listenordners(self):
        ordner = os.path.join(self.heim, "Fifo")
        os.makedirs(ordner)
        os.mkfifo(os.path.join(ordner, ".kelbo-ordner.json"))
        konfig = os.path.join(self.heim, ".config", "app.kelbo.studium.desktop")
        os.makedirs(konfig)
        with open(os.path.join(konfig, "ordnerliste.json"), "w") as d:
            json.dump({"v": 1, "aktiv": ID, "ordner": [
                {"id": "konto", "art": "konto", "angelegt": 1},
                {"id": ID, "art": "lokal", "name": "Fifo", "pfad": ordner, "angelegt": 1}]}, d)

        self.k = Kelbo(heim=self.heim)
        nicht_da = "Der Kelbo-Ordner „Fifo“ ist nicht erreichbar: " + ordner
        stand = self.k.huelle("ordner_liste")
        eintrag = next(e for e in stand["ordner"] if e["id"] == ID)
        self.assertFalse(eintrag["erreichbar"])
        wurzel = self.rufe("rahmen", "ordner_wurzel", {})
        self.assertFalse(wurzel["erreichbar"])
        self.assertTrue(wurzel["fehler"].startswith(nicht_da), wurzel["fehler"])
        for weg, name in (("rahmen", "ordner_readdir"), ("rahmen", "ordner_lesen"), ("direkt", "ordner_lesen")):
            with self.subTest(weg=weg, name=name):
                self.assertTrue(self.abgelehnt(weg, name, {"path": ""}).startswith(nicht_da))
        # The switch back to the account's folder waits for no reader of the marker.
        self.assertEqual(self.rufe("rahmen", "ordner_oeffnen", {"id": "konto"})["ok"], True)
        self.assertEqual(self.rufe("rahmen", "ordner_wurzel", {})["erreichbar"], True)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(ordner, ".kelbo-ordner.json")).st_mode))

    def test_fifo_im_datenordner(self):
        self.k = Kelbo(heim=self.heim)
        ordner = self.rufe("rahmen", "ordner_wurzel", {})["pfad"]
        os.mkfifo(os.path.join(ordner, "rohr"))
        for weg in ("rahmen", "direkt"):
            with self.subTest(weg=weg):
                self.assertEqual(self.abgelehnt(weg, "ordner_lesen", {"path": "rohr"}), KEINE_DATEI)
        self.assertEqual(self.abgelehnt("rahmen", "ordner_mkdir", {"path": "rohr"}),
                         "Unter diesem Namen liegt eine Datei")
        namen = {e["name"]: e["type"] for e in self.rufe("rahmen", "ordner_readdir", {"path": ""})["files"]}
        self.assertEqual(namen.get("rohr"), "file")
        with open(os.path.join(ordner, "notiz.md"), "w") as d:
            d.write("# Notiz")
        for weg in ("rahmen", "direkt"):
            with self.subTest(weg=weg):
                self.assertEqual(self.rufe(weg, "ordner_lesen", {"path": "notiz.md"}), "# Notiz")


if __name__ == "__main__":
    hauptprogramm()

"""Window tests of the folder list: the list at start-up (the real program on a fresh home, on a
home whose list file cannot be read, and on a home whose list needs no repair), then adding,
opening, renaming, finding and removing folders through the real page, bridge and GTK folder
chooser, and revealing a folder. The chooser is answered as a person would: focus it, ctrl+L, type
the path, Return, all as XTEST input (GTK ignores synthetic events sent to one window). Revealing
a folder is checked against a stand-in file manager on the session bus (tests/e2e/dateimanager.py)."""
import contextlib
import json
import os
import subprocess
import sys

from kelbo_fenster import Abgelehnt, Kelbo, MitHeim, hauptprogramm, waehler_abwarten, waehler_beantworten
from test_beenden import Lauf

HIER = os.path.dirname(os.path.abspath(__file__))
BEISEITE = "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als "
GEWECHSELT = "gewechselt: Ein anderer Kelbo-Ordner ist jetzt offen — diese Seite muss neu laden."
NEU = "Ort für den neuen Kelbo-Ordner wählen"
VORHANDEN = "Vorhandenen Ordner als Kelbo-Ordner öffnen"
SUCHEN = "Kelbo-Ordner suchen"

_STARTEN = """
const [name, args] = arguments;
window.__antwort = undefined;
window.KelboHuelle.rufe(name, args).then(
  (w) => { window.__antwort = { ok: true, wert: w }; },
  (e) => { window.__antwort = { ok: false, fehler: String(e && e.message || e) }; });
"""


class ListeBeimStart(MitHeim):
    praefix = "kelbo-liste-"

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


@contextlib.contextmanager
def dateimanager(protokoll):
    """The stand-in file manager, owning its bus name until the block ends."""
    dienst = subprocess.Popen([sys.executable, os.path.join(HIER, "dateimanager.py"), protokoll],
                              stdout=subprocess.PIPE, text=True)
    try:
        if dienst.stdout.readline().strip() != "bereit":
            raise AssertionError("the stand-in file manager did not get its bus name")
        yield
    finally:
        dienst.terminate()
        dienst.wait(10)
        dienst.stdout.close()


def aufrufe(protokoll):
    """The file manager calls the stand-in saw: (method, uris) each."""
    with open(protokoll) as d:
        return [(a["methode"], a["uris"]) for a in map(json.loads, d)]


class Listenordner(MitHeim):
    praefix = "kelbo-listenordner-"

    def setUp(self):
        super().setUp()
        # A documents folder, so that the chooser starts in a folder and not in its recent files.
        os.makedirs(self.pfad("Dokumente"))
        os.makedirs(self.pfad(".config"))
        with open(self.pfad(".config", "user-dirs.dirs"), "w") as d:
            d.write('XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n')

    def mit_dialog(self, befehl, args, titel, wahl):
        """Starts the command, answers its chooser with `wahl` (None: cancel), returns the answer."""
        self.k.skript(_STARTEN, befehl, args)
        waehler_beantworten(waehler_abwarten(titel), wahl)
        return self.k.antwort_abwarten()

    def eintrag(self, id_):
        return next(e for e in self.k.huelle("ordner_liste")["ordner"] if e["id"] == id_)

    def test_hinzufuegen_oeffnen_umbenennen_wiederfinden_entfernen(self):
        os.makedirs(self.pfad("Dokumente", "Studium"))
        os.makedirs(self.pfad("Dokumente", "Vorhanden"))
        with open(self.pfad("Dokumente", "Vorhanden", "notiz.md"), "w") as d:
            d.write("# Notiz")
        self.k = Kelbo(heim=self.heim)

        neu = self.mit_dialog("ordner_hinzufuegen", {"weg": "neu", "name": "Mathe: Analysis"}, NEU,
                              self.pfad("Dokumente", "Studium"))
        self.assertFalse(neu["abgebrochen"], neu)
        mathe = self.pfad("Dokumente", "Studium", "Mathe- Analysis")
        self.assertEqual(neu["eintrag"]["name"], "Mathe- Analysis")
        self.assertEqual(neu["eintrag"]["ort"], mathe)
        with open(os.path.join(mathe, ".kelbo-ordner.json")) as d:
            marke = json.load(d)
        self.assertEqual((marke["status"], marke["id"]), ("liste", neu["eintrag"]["id"]))
        self.assertEqual((neu["befund"]["dateien"], neu["befund"]["kelbo"], neu["befund"]["wieder"]), (0, False, False))

        vorhanden = self.mit_dialog("ordner_hinzufuegen", {"weg": "vorhanden", "name": None}, VORHANDEN,
                                    self.pfad("Dokumente", "Vorhanden"))
        self.assertEqual(vorhanden["eintrag"]["name"], "Vorhanden")
        self.assertEqual((vorhanden["befund"]["dateien"], vorhanden["befund"]["wieder"]), (1, False), vorhanden)
        id_ = vorhanden["eintrag"]["id"]

        abbruch = self.mit_dialog("ordner_hinzufuegen", {"weg": "vorhanden", "name": None}, VORHANDEN, None)
        self.assertEqual(abbruch, {"abgebrochen": True})

        stand = self.k.huelle("ordner_liste")
        self.assertEqual(([e["id"] for e in stand["ordner"]], stand["aktiv"], stand["epoche"]),
                         (["konto", neu["eintrag"]["id"], id_], "konto", 1))
        with open(self.konfig("ordnerliste.json")) as d:
            self.assertEqual([e["id"] for e in json.load(d)["ordner"]], ["konto", neu["eintrag"]["id"], id_])

        # Opening through the page: the seam stops file commands until the reload, the native
        # half refuses the old epoch and no epoch at all; after the reload the new folder is there.
        self.assertEqual(self.k.huelle("ordner_wurzel")["epoche"], 1)
        offen = self.k.async_skript("""
            const [id, fertig] = arguments;
            const H = window.KelboHuelle;
            H.ordner.oeffnen(id).then(async (a) => {
              let seite;
              try { await H.filesystem.readdir({ path: '' }); seite = 'angenommen'; }
              catch (e) { seite = String(e && e.message || e); }
              fertig({ a, seite });
            }, (e) => fertig({ fehler: String(e) }));
        """, id_)
        self.assertEqual({k: offen["a"][k] for k in ("ok", "neuLaden", "aktiv", "epoche")},
                         {"ok": True, "neuLaden": True, "aktiv": id_, "epoche": 2}, offen)
        self.assertEqual(offen["seite"], GEWECHSELT)
        for args in ({"path": "", "epoche": 1}, {"path": ""}):
            with self.assertRaises(Abgelehnt) as f:
                self.k.rufe("ordner_readdir", args)
            self.assertEqual(f.exception.text, GEWECHSELT)
        self.k.driver.refresh()
        self.k.warten_auf_seite()
        self.assertEqual(self.k.huelle("ordner_wurzel")["epoche"], 2)
        namen = [e["name"] for e in self.k.rufe("ordner_readdir", {"path": "", "epoche": 2})["files"]]
        self.assertIn("notiz.md", namen)

        self.assertEqual(self.k.huelle("ordner_umbenennen", {"id": id_, "name": "  Meine\tNotizen "}), {"ok": True})
        self.assertEqual(self.eintrag(id_)["name"], "Meine Notizen")

        # Given another name beside its old place: the list finds it by itself.
        self.k.huelle("ordner_oeffnen", {"id": "konto"})
        os.rename(self.pfad("Dokumente", "Vorhanden"), self.pfad("Dokumente", "Notizen"))
        e = self.eintrag(id_)
        self.assertEqual((e["ort"], e["zustand"]), (self.pfad("Dokumente", "Notizen"), "da"))

        # Moved further away: not found until the user shows it with the chooser.
        os.makedirs(self.pfad("Archiv"))
        os.rename(self.pfad("Dokumente", "Notizen"), self.pfad("Archiv", "Notizen"))
        self.assertEqual(self.eintrag(id_)["zustand"], "nicht_gefunden")
        gesucht = self.mit_dialog("ordner_suchen", {"id": id_}, SUCHEN, self.pfad("Archiv", "Notizen"))
        self.assertEqual((gesucht["eintrag"]["ort"], gesucht["eintrag"]["zustand"]),
                         (self.pfad("Archiv", "Notizen"), "da"), gesucht)
        self.assertEqual(self.eintrag(id_)["name"], "Meine Notizen")

        self.assertEqual(self.k.huelle("ordner_aus_liste", {"id": id_}), {"ok": True})
        self.assertEqual([e["id"] for e in self.k.huelle("ordner_liste")["ordner"]], ["konto", neu["eintrag"]["id"]])
        self.assertTrue(os.path.isfile(self.pfad("Archiv", "Notizen", "notiz.md")))

    def test_volle_liste_lehnt_nach_dem_dialog_ab(self):
        ordner = [{"id": "konto", "art": "konto", "angelegt": 1}]
        for i in range(63):
            os.makedirs(self.pfad("viele", str(i)))
            ordner.append({"id": "o%010d" % i, "art": "lokal", "name": "n%d" % i,
                           "pfad": self.pfad("viele", str(i)), "angelegt": 1})
        os.makedirs(self.konfig())
        with open(self.konfig("ordnerliste.json"), "w") as d:
            json.dump({"v": 1, "aktiv": "konto", "ordner": ordner}, d, indent=2)
        os.makedirs(self.pfad("Dokumente", "Noch einer"))
        self.k = Kelbo(heim=self.heim)
        self.assertEqual(len(self.k.huelle("ordner_liste")["ordner"]), 64)
        a = self.mit_dialog("ordner_hinzufuegen", {"weg": "vorhanden", "name": None}, VORHANDEN,
                            self.pfad("Dokumente", "Noch einer"))
        self.assertEqual(a["abgelehnt"]["code"], "voll", a)
        self.assertNotIn("eintrag", a)
        self.assertFalse(os.path.exists(self.pfad("Dokumente", "Noch einer", ".kelbo-ordner.json")))
        self.assertEqual(len(self.k.huelle("ordner_liste")["ordner"]), 64)

    def test_zeigen_gibt_den_ordner_an_den_dateimanager(self):
        protokoll = self.pfad("showitems.jsonl")
        with dateimanager(protokoll):
            os.makedirs(self.pfad("Dokumente", "Liste"))
            self.k = Kelbo(heim=self.heim)
            konto = self.k.huelle("ordner_wurzel")["pfad"]
            hinzu = self.mit_dialog("ordner_hinzufuegen", {"weg": "vorhanden", "name": None}, VORHANDEN,
                                    self.pfad("Dokumente", "Liste"))
            id_ = hinzu["eintrag"]["id"]
            faelle = [(None, konto), ("konto", konto), (id_, self.pfad("Dokumente", "Liste"))]
            for id_fall, _ in faelle:
                args = {} if id_fall is None else {"id": id_fall}
                self.assertIsNone(self.k.huelle("ordner_zeigen", args))
            with self.assertRaises(Abgelehnt) as f:
                self.k.huelle("ordner_zeigen", {"id": "o0000000000"})
            self.assertEqual(f.exception.text, "Diesen Kelbo-Ordner gibt es in der Liste nicht")
            self.assertEqual(aufrufe(protokoll), [("ShowItems", ["file://" + p]) for _, p in faelle])


class ZeigenAufFrischemHeim(MitHeim):
    praefix = "kelbo-zeigen-"

    def test_show_items_mit_der_uri_des_kontoordners(self):
        # No documents folder named: the account folder lies in Documents below the home.
        protokoll = self.pfad("showitems.jsonl")
        with dateimanager(protokoll):
            self.k = Kelbo(heim=self.heim)
            self.assertIsNone(self.k.huelle("ordner_zeigen", {"id": "konto"}))
            ordner = os.path.realpath(self.pfad("Documents", "Kelbo"))
            self.assertEqual(aufrufe(protokoll), [("ShowItems", ["file://" + ordner])])


if __name__ == "__main__":
    hauptprogramm()

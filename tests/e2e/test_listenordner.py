"""Window tests of the folder list through the real page, bridge and GTK folder chooser. The chooser
is answered as a person would: focus it, ctrl+L, type the path, Return, all as XTEST input (GTK
ignores synthetic events sent to one window). Revealing a folder is checked against a stand-in
file manager on the session bus (tests/e2e/dateimanager.py)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kelbo_fenster import Abgelehnt, Kelbo, hauptprogramm, waehler_abwarten, waehler_beantworten

HIER = os.path.dirname(os.path.abspath(__file__))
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


def konfig(heim, *teile):
    return os.path.join(heim, ".config", "app.kelbo.studium.desktop", *teile)


def heim_anlegen():
    """A home with a documents folder, so that the chooser starts in a folder and not in its recent files."""
    heim = tempfile.mkdtemp(prefix="kelbo-listenordner-")
    os.makedirs(os.path.join(heim, "Dokumente"))
    os.makedirs(os.path.join(heim, ".config"))
    with open(os.path.join(heim, ".config", "user-dirs.dirs"), "w") as d:
        d.write('XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n')
    return heim


class Listenordner(unittest.TestCase):
    def setUp(self):
        self.heim = heim_anlegen()
        self.k = None

    def tearDown(self):
        if self.k:
            self.k.beenden()
        shutil.rmtree(self.heim, ignore_errors=True)

    def pfad(self, *teile):
        return os.path.join(self.heim, *teile)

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
        with open(konfig(self.heim, "ordnerliste.json")) as d:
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
        os.makedirs(konfig(self.heim))
        with open(konfig(self.heim, "ordnerliste.json"), "w") as d:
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
        dienst = subprocess.Popen([sys.executable, os.path.join(HIER, "dateimanager.py"), protokoll],
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(dienst.stdout.readline().strip(), "bereit")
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
            with open(protokoll) as d:
                aufrufe = [json.loads(z) for z in d]
            self.assertEqual([a["uris"] for a in aufrufe], [["file://" + p] for _, p in faelle])
        finally:
            dienst.terminate()
            dienst.wait(10)
            dienst.stdout.close()


if __name__ == "__main__":
    hauptprogramm()

"""Window tests of saving and opening single files: the real GTK save dialog, driven as a person
would (xdotool types the path), and the desktop's default application, a handler that the test
registers for text files and that records what it is given."""
import os
import stat
import time

from kelbo_fenster import Abgelehnt, Kelbo, MitHeim, hauptprogramm, sichtbare_fenster, waehler_abwarten, waehler_beantworten

_STARTEN = """
const [art, text, name] = arguments;
window.__antwort = undefined;
const blob = new Blob([text], { type: 'text/plain' });
window.KelboHuelle[art](blob, name).then(
  (w) => { window.__antwort = { ok: true, wert: w }; },
  (e) => { window.__antwort = { ok: false, fehler: String(e && e.message || e) }; });
"""

_AUFZEICHNER = """#!/bin/sh
printf '%s\\n' "$1" >> "{protokoll}"
"""


class Einzeldatei(MitHeim):
    praefix = "kelbo-einzeldatei-"

    def starten(self):
        self.k = Kelbo(heim=self.heim)

    def speichern(self, text, name, ziel):
        """Saves through the seam; answers the dialog with the path `ziel` (None: cancel; empty:
        confirm what the dialog proposes)."""
        vorher = sichtbare_fenster()
        self.k.skript(_STARTEN, "herunterladen", text, name)
        waehler_beantworten(waehler_abwarten(vorher=vorher), ziel, feld="name")
        return self.k.antwort_abwarten()

    def test_speichern_abbrechen_und_json_koerper(self):
        os.makedirs(self.pfad(".config"))
        with open(self.pfad(".config", "user-dirs.dirs"), "w") as d:
            d.write('XDG_DOWNLOAD_DIR="$HOME/Geladen"\n')
        os.makedirs(self.pfad("Geladen"))
        os.makedirs(self.pfad("Ablage"))
        self.starten()

        # Confirmed as proposed: the download folder and the cleaned name.
        vorschlag = self.speichern("vorgeschlagen", "../Blatt 1.txt", "")
        self.assertEqual(vorschlag, {"ok": True, "weg": "desktop", "abgebrochen": False, "datei": "-Blatt 1.txt"})
        with open(self.pfad("Geladen", "-Blatt 1.txt"), encoding="utf-8") as d:
            self.assertEqual(d.read(), "vorgeschlagen")

        ziel = self.pfad("Ablage", "Uebung 1.txt")
        a = self.speichern("Inhalt der Übung", "Blatt.txt", ziel)
        self.assertEqual(a, {"ok": True, "weg": "desktop", "abgebrochen": False, "datei": "Uebung 1.txt"})
        with open(ziel, encoding="utf-8") as d:
            self.assertEqual(d.read(), "Inhalt der Übung")

        abbruch = self.speichern("nie", "nie.txt", None)
        self.assertEqual(abbruch, {"ok": True, "weg": "desktop", "abgebrochen": True, "datei": None})
        self.assertEqual(os.listdir(self.pfad("Ablage")), ["Uebung 1.txt"])

        vorher = sichtbare_fenster()
        with self.assertRaises(Abgelehnt) as f:
            self.k.rufe("datei_speichern", {"daten": "x"})
        self.assertEqual(f.exception.text, "Erwartet die Datei als rohe Bytes")
        time.sleep(1)
        self.assertEqual(sichtbare_fenster() - vorher, set(), "a dialog opened for a JSON body")

    def test_oeffnen_legt_die_datei_ab_und_ruft_das_standardprogramm(self):
        protokoll = self.pfad("geoeffnet.txt")
        programm = self.pfad("aufzeichner.sh")
        with open(programm, "w") as d:
            d.write(_AUFZEICHNER.replace("{protokoll}", protokoll))
        os.chmod(programm, stat.S_IRWXU)
        os.makedirs(self.pfad(".local", "share", "applications"))
        with open(self.pfad(".local", "share", "applications", "kelbo-aufzeichner.desktop"), "w") as d:
            d.write("[Desktop Entry]\nType=Application\nName=Aufzeichner\nNoDisplay=true\n"
                    "MimeType=text/plain;\nExec=%s %%f\n" % programm)
        os.makedirs(self.pfad(".config"), exist_ok=True)
        with open(self.pfad(".config", "mimeapps.list"), "w") as d:
            d.write("[Default Applications]\ntext/plain=kelbo-aufzeichner.desktop\n")
        self.starten()

        self.k.skript(_STARTEN, "oeffnenMit", "erste Fassung", "notiz.txt")
        a = self.k.antwort_abwarten()
        self.assertEqual(a["ok"], True, a)
        self.assertEqual((a["art"], a["abgebrochen"]), ("oeffnen", False), a)
        abgelegt = self.pfad(".cache", "app.kelbo.studium.desktop", "Oeffnen", "notiz.txt")
        with open(abgelegt, encoding="utf-8") as d:
            self.assertEqual(d.read(), "erste Fassung")

        # The same name again overwrites and opens again.
        self.k.skript(_STARTEN, "oeffnenMit", "zweite", "notiz.txt")
        self.k.antwort_abwarten()
        with open(abgelegt, encoding="utf-8") as d:
            self.assertEqual(d.read(), "zweite")
        ende = time.monotonic() + 20
        zeilen = []
        while time.monotonic() < ende and len(zeilen) < 2:
            if os.path.exists(protokoll):
                with open(protokoll, encoding="utf-8") as d:
                    zeilen = d.read().splitlines()
            time.sleep(0.1)
        self.assertEqual(zeilen, [abgelegt, abgelegt])


if __name__ == "__main__":
    hauptprogramm()

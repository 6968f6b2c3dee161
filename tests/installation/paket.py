"""The desktop entry and the icons as a desktop finds them: the entry passes its validator without
a hint, the icons are what the drawing tool draws, and the install lays each down in its hicolor
size.  Usage: paket.py BUILD_DIR"""
import configparser
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HIER = os.path.dirname(os.path.abspath(__file__))
WURZEL = os.path.normpath(os.path.join(HIER, "..", ".."))
BAU = None
KENNUNG = "app.kelbo.studium.desktop"
EINTRAG = os.path.join(WURZEL, "paket", KENNUNG + ".desktop")
WERKZEUG = os.path.join(WURZEL, "tools", "icon_zeichnen.py")
HAUPTKATEGORIEN = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics", "Network",
                   "Office", "Science", "Settings", "System", "Utility"}
# (what the tool is asked for, the file in the tree, where the install puts it)
SYMBOLE = [("32", "www/icons/32x32.png", "32x32/apps/%s.png"),
           ("48", "paket/icons/48x48.png", "48x48/apps/%s.png"),
           ("64", "paket/icons/64x64.png", "64x64/apps/%s.png"),
           ("128", "paket/icons/128x128.png", "128x128/apps/%s.png"),
           ("256", "paket/icons/256x256.png", "256x256/apps/%s.png"),
           ("svg", "paket/icons/scalable.svg", "scalable/apps/%s.svg")]


def pruefen(pfad):
    return subprocess.run(["desktop-file-validate", pfad], capture_output=True, text=True)


def png_groesse(daten):
    assert daten[:8] == b"\x89PNG\r\n\x1a\n" and daten[12:16] == b"IHDR"
    return struct.unpack(">II", daten[16:24])


def gruppe(pfad):
    leser = configparser.RawConfigParser(interpolation=None)
    leser.optionxform = str
    leser.read(pfad, encoding="utf-8")
    return leser["Desktop Entry"]


class Eintrag(unittest.TestCase):
    def test_validator_ohne_hinweis(self):
        r = pruefen(EINTRAG)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_englisch_mit_deutscher_uebersetzung_und_einer_hauptkategorie(self):
        g = gruppe(EINTRAG)
        uebersetzt = [k for k in g if "[" in k]
        self.assertEqual(uebersetzt, ["Comment[de]"])
        self.assertNotEqual(g["Comment"], g["Comment[de]"])
        kategorien = [k for k in g["Categories"].split(";") if k]
        self.assertEqual([k for k in kategorien if k in HAUPTKATEGORIEN], ["Education"])
        self.assertEqual(g["Icon"], KENNUNG)


class Symbole(unittest.TestCase):
    def test_das_werkzeug_zeichnet_jedes_symbol(self):
        with tempfile.TemporaryDirectory() as tmp:
            for art, datei, _ in SYMBOLE:
                with self.subTest(art):
                    ziel = os.path.join(tmp, os.path.basename(datei))
                    subprocess.run([sys.executable, WERKZEUG, art, ziel], check=True)
                    with open(ziel, "rb") as neu, open(os.path.join(WURZEL, datei), "rb") as alt:
                        self.assertEqual(neu.read(), alt.read(), datei + " is not the tool's drawing")

    def test_installiert_in_jeder_groesse(self):
        with tempfile.TemporaryDirectory() as ziel:
            subprocess.run(["cmake", "--install", BAU, "--prefix", ziel], check=True, capture_output=True)
            daten = os.path.join(ziel, "share")
            eintrag = os.path.join(daten, "applications", KENNUNG + ".desktop")
            r = pruefen(eintrag)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
            for art, datei, ort in SYMBOLE:
                with self.subTest(art):
                    pfad = os.path.join(daten, "icons", "hicolor", ort % gruppe(eintrag)["Icon"])
                    with open(pfad, "rb") as f:
                        inhalt = f.read()
                    with open(os.path.join(WURZEL, datei), "rb") as f:
                        self.assertEqual(inhalt, f.read())
                    if art != "svg":
                        self.assertEqual(png_groesse(inhalt), (int(art), int(art)))


if __name__ == "__main__":
    BAU = sys.argv.pop(1)
    unittest.main(verbosity=2)

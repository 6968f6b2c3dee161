"""Choosing another data folder in the real folder chooser and switching to it through the page:
a move into an empty folder with its progress events and the unused old folder in the trash,
taking over a folder with content, stopping a large move, and giving up a chosen folder whose
drive is gone."""
import json
import os
import subprocess
import unittest

from kelbo_fenster import Kelbo, hauptprogramm, waehler_abwarten, waehler_beantworten, warten

TITEL = "Ordner für Kelbo wählen"

_START = """
const [art, name, args] = arguments;
const slots = window.__kelboTest = window.__kelboTest || { n: 0, ergebnis: {}, umzug: [] };
const slot = 's' + (++slots.n);
slots.ergebnis[slot] = null;
const h = window.KelboHuelle;
const lauf = art === 'wechseln'
  ? () => h.ordner.wechseln(args.token, args.bestaetigt, stand => slots.umzug.push(stand))
  : () => h.rufe(name, args);
Promise.resolve().then(lauf).then(
  v => { slots.ergebnis[slot] = { ok: true, wert: v }; },
  e => { slots.ergebnis[slot] = { ok: false, fehler: (e instanceof Error) ? e.message : String(e) }; });
return slot;
"""


class Lauf:
    """A command running in the page; its answer is fetched later."""

    def __init__(self, k, art, name=None, args=None):
        self.k = k
        self.slot = k.skript(_START, art, name, args or {})

    def ergebnis(self, frist=120):
        r = warten(lambda: self.k.skript("return window.__kelboTest.ergebnis[arguments[0]]", self.slot),
                   frist=frist, was="the answer of the page's call")
        if not r["ok"]:
            raise AssertionError("the call was rejected: %s" % r["fehler"])
        return r["wert"]


def umzug_staende(k):
    return k.skript("return window.__kelboTest.umzug")


def waehlen(k, pfad):
    lauf = Lauf(k, "rufe", "ordner_waehlen", {})
    waehler_beantworten(waehler_abwarten(TITEL), pfad)
    return lauf.ergebnis()


def temporaere(ordner):
    return [n for _, _, namen in os.walk(ordner) for n in namen if n.startswith(".kelbo-tmp-")]


class Umzug(unittest.TestCase):
    def test_leerer_ordner_umzug_und_alter_ordner_im_papierkorb(self):
        with Kelbo() as k:
            alt = k.huelle("ordner_wurzel")["pfad"]
            self.assertEqual(os.listdir(alt), [".kelbo-ordner.json"])
            neu = k.pfad("Neu")
            os.mkdir(neu)

            w = waehlen(k, neu)
            self.assertFalse(w["abgebrochen"], w)
            self.assertEqual(w["befund"]["pfad"], neu)
            self.assertEqual(w["befund"]["art"], "leer")
            self.assertEqual(w["bestaetigung"], "umzug")
            self.assertEqual(w["alt"], alt)

            r = Lauf(k, "wechseln", args={"token": w["token"], "bestaetigt": "umzug"}).ergebnis()
            self.assertTrue(r["ok"], r)
            self.assertEqual(r["pfad"], neu)
            self.assertEqual(r["alt"], alt)
            self.assertTrue(r["papierkorb"])
            self.assertEqual(r["vermerk"]["art"], "umzug")
            # An empty source reports one state, and it reaches the page before the answer does:
            # the page stops listening once it has the answer.
            self.assertEqual(umzug_staende(k), [{"dateien": 0, "gesamt": 0, "bytes": 0, "gesamt_bytes": 0}])
            self.assertFalse(os.path.exists(alt))
            papierkorb = os.path.join(k.env["XDG_DATA_HOME"], "Trash")
            self.assertTrue(os.path.isdir(os.path.join(papierkorb, "files", os.path.basename(alt))))
            self.assertTrue(os.path.isfile(os.path.join(papierkorb, "info", os.path.basename(alt) + ".trashinfo")))
            self.assertEqual(k.huelle("ordner_wurzel")["pfad"], neu)

    def test_ordner_mit_inhalt_wird_uebernommen(self):
        with Kelbo() as k:
            alt = k.huelle("ordner_wurzel")["pfad"]
            with open(os.path.join(alt, "alt.md"), "w") as f:
                f.write("# aus dem alten Ordner")
            vorhanden = k.pfad("Vorhanden")
            # Files only: with a subfolder the chooser would pick the highlighted child.
            os.makedirs(vorhanden)
            with open(os.path.join(vorhanden, "notiz.md"), "w") as f:
                f.write("# schon da")

            w = waehlen(k, vorhanden)
            self.assertEqual(w["befund"]["art"], "inhalt", w)
            self.assertEqual(w["befund"]["dateien"], 1)
            self.assertEqual(w["befund"]["ordner"], 0, w)
            self.assertEqual(w["bestaetigung"], "uebernahme")

            r = Lauf(k, "wechseln", args={"token": w["token"], "bestaetigt": "uebernahme"}).ergebnis()
            self.assertTrue(r["ok"], r)
            self.assertFalse(r["papierkorb"])
            self.assertEqual(r["vermerk"]["art"], "uebernahme")
            self.assertEqual(r["bericht"]["kopiert"], 1)
            with open(os.path.join(vorhanden, "alt.md")) as f:
                self.assertEqual(f.read(), "# aus dem alten Ordner")
            with open(os.path.join(vorhanden, "notiz.md")) as f:
                self.assertEqual(f.read(), "# schon da")
            # The old folder keeps its data and is marked as left.
            self.assertTrue(os.path.isfile(os.path.join(alt, "alt.md")))
            with open(os.path.join(alt, ".kelbo-ordner.json")) as f:
                self.assertIn('"status": "verlassen"', f.read())
            self.assertEqual(k.huelle("ordner_wurzel")["pfad"], vorhanden)

    def test_abbruch_mitten_im_grossen_umzug(self):
        with Kelbo() as k:
            alt = k.huelle("ordner_wurzel")["pfad"]
            block = os.urandom(1 << 20)
            for name in ("Vorlesung 1.webm", "Vorlesung 2.webm"):
                with open(os.path.join(alt, name), "wb") as f:
                    for _ in range(256):
                        f.write(block)
            neu = k.pfad("Neu")
            os.mkdir(neu)
            w = waehlen(k, neu)
            self.assertEqual(w["bestaetigung"], "umzug", w)

            lauf = Lauf(k, "wechseln", args={"token": w["token"], "bestaetigt": "umzug"})
            erster = warten(lambda: umzug_staende(k), frist=30, was="the first progress event")[0]
            self.assertEqual(erster, {"dateien": 0, "gesamt": 2, "bytes": 0, "gesamt_bytes": 512 << 20})
            self.assertTrue(k.huelle("ordner_umzug_abbrechen"))
            r = lauf.ergebnis()
            self.assertEqual(r, {"ok": False, "abgebrochen": True, "fehler": "abgebrochen", "alt": alt,
                                 "papierkorb": False})
            self.assertEqual(temporaere(neu), [])
            self.assertEqual(k.huelle("ordner_wurzel")["pfad"], alt)
            self.assertFalse(k.huelle("ordner_umzug_abbrechen"))

            # The same folder again continues the move.
            w = waehlen(k, neu)
            self.assertEqual(w["befund"]["art"], "fortsetzen", w)

    def test_ausgehaengten_gewaehlten_ordner_aufgeben(self):
        with Kelbo() as k:
            vorgabe = k.huelle("ordner_wurzel")["pfad"]
            stick = k.pfad("Stick")
            os.mkdir(stick)
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "kelbo-stick", stick],
                               capture_output=True, text=True)
            if r.returncode != 0:
                self.skipTest("mounting a tmpfs is not permitted here: " + r.stderr.strip())
            try:
                w = waehlen(k, stick)
                self.assertEqual(w["befund"]["art"], "leer", w)
                gewechselt = Lauf(k, "wechseln", args={"token": w["token"], "bestaetigt": "umzug"}).ergebnis()
                self.assertTrue(gewechselt["ok"], gewechselt)
                self.assertEqual(k.huelle("ordner_wurzel")["pfad"], stick)
                self.assertEqual(k.huelle("ordner_aufgeben", {"bestaetigt": "aufgeben"})["ok"], False)

                subprocess.run(["umount", stick], check=True)
                a = Lauf(k, "rufe", "ordner_aufgeben", {"bestaetigt": "aufgeben"}).ergebnis()
                self.assertTrue(a["ok"], a)
                self.assertEqual(a["pfad"], vorgabe)
                self.assertEqual(a["aufgabe"]["verlassen"], stick)
                # The unused default folder went to the trash with the switch and is made anew.
                self.assertFalse(a["aufgabe"]["vorhanden"])
                self.assertEqual(a["vermerk"]["art"], "aufgeben")
                self.assertEqual(k.huelle("ordner_wurzel")["pfad"], vorgabe)
                with open(k.konfig("ordner.json")) as f:
                    gespeichert = f.read()
                self.assertIsNone(json.loads(gespeichert)["wurzel"])
                self.assertIn('"pfad": "%s"' % stick, gespeichert)
            finally:
                if os.path.ismount(stick):
                    subprocess.run(["umount", "-l", stick])


if __name__ == "__main__":
    hauptprogramm()

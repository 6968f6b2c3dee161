"""The window: it appears on the page with its title and size, a second start hands over and
exits, and every start has its own invoke key."""
import os
import struct
import subprocess
import time
import unittest

from kelbo_fenster import Kelbo, hauptprogramm

Z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"


def fenster_id(k):
    ausgabe = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelbo$"], env=k.env, capture_output=True, text=True)
    ids = ausgabe.stdout.split()
    return ids[0] if ids else None


def dateistand(k):
    """The program's own state files (the web engine's storage is not ours to compare)."""
    stand = {}
    for ordner, _, dateien in os.walk(k.konfig()):
        for d in dateien:
            p = os.path.join(ordner, d)
            st = os.stat(p)
            stand[p] = (st.st_size, st.st_mtime_ns)
    for d in ("speicher-wache.json", "speicher-wache.log"):
        p = k.daten(d)
        if os.path.exists(p):
            st = os.stat(p)
            stand[p] = (st.st_size, st.st_mtime_ns)
    return stand


class Fenster(unittest.TestCase):
    def test_fenster_mit_seite_titel_und_groesse(self):
        with Kelbo() as k:
            self.assertEqual(k.skript("return location.href"), "kelbo://localhost/app.html")
            rechteck = k.driver.get_window_rect()
            self.assertEqual((rechteck["width"], rechteck["height"]), (1280, 840))

            wid = fenster_id(k)
            self.assertIsNotNone(wid, "no X window titled Kelbo")
            hinweise = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
            self.assertRegex(hinweise, r"minimum size: 720 by 520")

            bild = k.pfad("fenster.png")
            self.assertTrue(k.driver.save_screenshot(bild))
            with open(bild, "rb") as f:
                kopf = f.read(24)
            self.assertEqual(kopf[:8], b"\x89PNG\r\n\x1a\n")
            breite, hoehe = struct.unpack(">II", kopf[16:24])
            self.assertEqual((breite, hoehe), (1280, 840))
            # The folder page drew something: its header is there and visible.
            self.assertTrue(k.skript("const h = document.querySelector('h1'); return !!h && h.getBoundingClientRect().height > 0"))

    def test_zwei_starts_zwei_schluessel(self):
        schluessel = []
        for _ in range(2):
            with Kelbo() as k:
                s = k.zustand()["schluessel"]
                schluessel.append(s)
                self.assertEqual(len(s), 20)
                self.assertTrue(all(c in Z85 for c in s), s)
                # Written only into the page's bridge script, never to disk.
                for ordner, _, dateien in os.walk(k.heim):
                    for d in dateien:
                        with open(os.path.join(ordner, d), "rb") as f:
                            self.assertNotIn(s.encode(), f.read(), os.path.join(ordner, d))
        self.assertNotEqual(schluessel[0], schluessel[1])

    def test_zweiter_start_gibt_ab_und_endet_mit_null(self):
        with Kelbo() as k:
            vorher = dateistand(k)
            self.assertTrue(vorher, "the first start wrote no state file")
            fenster_vorher = len(k.driver.window_handles)
            r = k.zweiter_start(["--eine-option", os.path.join(k.heim, "irgendeine", "datei.txt")])
            self.assertEqual(r.returncode, 0, r.stderr)
            ende = time.monotonic() + 10
            while k.zustand()["zweitstarts"] < 1 and time.monotonic() < ende:
                time.sleep(0.05)
            self.assertEqual(k.zustand()["zweitstarts"], 1)
            self.assertEqual(len(k.driver.window_handles), fenster_vorher)
            # The first window is still there and shown; the second process touched no file.
            wid = fenster_id(k)
            zustand = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            self.assertIn("IsViewable", zustand)
            self.assertEqual(dateistand(k), vorher)
            # A later start again: handed over once more.
            self.assertEqual(k.zweiter_start().returncode, 0)
            ende = time.monotonic() + 10
            while k.zustand()["zweitstarts"] < 2 and time.monotonic() < ende:
                time.sleep(0.05)
            self.assertEqual(k.zustand()["zweitstarts"], 2)


if __name__ == "__main__":
    hauptprogramm()

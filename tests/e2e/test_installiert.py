"""Installed into another prefix, the program finds its web-process extension from its own place
and the channel works there; installed files name no path of the build; a program without the
extension says so on standard error and the page calls over the scheme."""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from kelbo_fenster import BAU, HIER, Kelbo, hauptprogramm, programm_auslegen, umgebung, warten, webprozesse

FEHLT = "Kelbo-Desktop: Die Erweiterung des Webprozesses fehlt ("


def abgebildet(pid):
    """The files that `pid` has mapped."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return {z.split(None, 5)[5].strip() for z in f if len(z.split(None, 5)) == 6}
    except OSError:
        return set()


class Installiert(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.praefix = os.path.realpath(tempfile.mkdtemp(prefix="kelbo-praefix-", dir=BAU))
        subprocess.run(["cmake", "--install", BAU, "--prefix", cls.praefix], check=True, capture_output=True)
        funde = glob.glob(os.path.join(cls.praefix, "**", "libkelbo-direkt.so"), recursive=True)
        assert len(funde) == 1, funde
        cls.modul = funde[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.praefix, ignore_errors=True)

    def setUp(self):
        self.heim = tempfile.mkdtemp(prefix="kelbo-heim-")

    def tearDown(self):
        shutil.rmtree(self.heim, ignore_errors=True)

    def starten(self, programm):
        """Starts a program as a person would, until its page's web process has loaded its
        modules; ends it by SIGTERM after the test. Returns (process, stderr path)."""
        fehler = os.path.join(self.heim, "stderr")
        with open(fehler, "wb") as f:
            p = subprocess.Popen([programm], env=umgebung(self.heim), stdout=subprocess.DEVNULL, stderr=f, cwd=self.heim)
        self.addCleanup(self.beenden, p)
        return p, fehler

    def beenden(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def test_installiert_nennt_keinen_pfad_des_baus(self):
        quelle = os.path.realpath(os.path.join(HIER, "..", ".."))
        for wurzel, _, dateien in os.walk(self.praefix):
            for d in dateien:
                with open(os.path.join(wurzel, d), "rb") as f:
                    inhalt = f.read()
                for pfad in (os.path.realpath(BAU), quelle):
                    self.assertFalse(pfad.encode() in inhalt, "%s names %s" % (os.path.join(wurzel, d), pfad))

    def test_das_installierte_programm_laedt_seine_erweiterung(self):
        p, fehler = self.starten(os.path.join(self.praefix, "bin", "kelbo-desktop"))
        warten(lambda: any(self.modul in abgebildet(w) for w in webprozesse(p.pid)), 30,
               "the installed module in the page's web process")
        with open(fehler, encoding="utf-8", errors="replace") as f:
            self.assertNotIn(FEHLT, f.read())

    def test_ohne_erweiterung_sagt_es_das_programm(self):
        ort = os.path.realpath(tempfile.mkdtemp(prefix="kelbo-ohne-", dir=BAU))
        self.addCleanup(shutil.rmtree, ort, True)
        programm = os.path.join(ort, "kelbo-desktop")
        shutil.copy2(os.path.join(self.praefix, "bin", "kelbo-desktop"), programm)
        p, fehler = self.starten(programm)

        def zeile():
            with open(fehler, encoding="utf-8", errors="replace") as f:
                return next((z for z in f if z.startswith(FEHLT)), None)
        z = warten(zeile, 30, "the line that the extension is missing")
        self.assertIn(ort, z)
        warten(lambda: webprozesse(p.pid), 30, "the page's web process")
        self.assertFalse(any("libkelbo-direkt.so" in m for w in webprozesse(p.pid) for m in abgebildet(w)))

    def test_der_kanal_arbeitet_im_praefix(self):
        # The automation build, laid beside the installed program, goes the same way to the installed module.
        ort = os.path.join(self.praefix, "bin")
        programm = programm_auslegen(ort, module=())
        self.addCleanup(os.unlink, programm)
        with Kelbo(programm=programm, heim=self.heim) as k:
            self.assertTrue(k.skript("return typeof window.KelboDirekt?.invoke === 'function'"))
            vorher = k.zustand()["direkt_je"]
            k.rufe("ordner_schreiben", b"im Praefix", {"x-kelbo-pfad": "p.txt"}, weg="direkt")
            self.assertEqual(k.rufe("ordner_lesen", {"path": "p.txt"}, weg="direkt"), b"im Praefix")
            nachher = k.zustand()["direkt_je"]
            for name in ("ordner_schreiben", "ordner_lesen"):
                self.assertEqual(nachher.get(name, 0), vorher.get(name, 0) + 1, name)


if __name__ == "__main__":
    hauptprogramm()

"""Starting the release build wrongly or at a bad moment: again while the running one quits,
while the running one is frozen, without a display. A start that cannot run says why in one line
and exits with 1, never by a signal."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from kelbo_fenster import RELEASE, hauptprogramm, prozess_beendet, umgebung, warten

STARTFEHLER = "Kelbo-Desktop konnte nicht starten: "
# Far beyond anything a start or a quit takes; only a hang reaches it.
FRIST = 90


def fenster_von(pid):
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Kelbo$"],
                       capture_output=True, text=True)
    return r.stdout.split()


class Start(unittest.TestCase):
    def setUp(self):
        self.heim = tempfile.mkdtemp(prefix="kelbo-start-")
        self.addCleanup(shutil.rmtree, self.heim, True)
        self.env = umgebung(self.heim)

    def starten(self, env=None):
        p = subprocess.Popen([RELEASE], env=env or self.env, cwd=self.heim, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        self.addCleanup(self.aufraeumen, p)
        return p

    def aufraeumen(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGCONT)
            p.kill()
            p.wait()
        p.stderr.close()

    def erster(self):
        p = self.starten()
        warten(lambda: fenster_von(p.pid) or p.poll() is not None, FRIST, "the first window")
        self.assertIsNone(p.poll(), p.stderr.read().decode(errors="replace") if p.poll() is not None else "")
        return p

    def test_wieder_gestartet_waehrend_die_laufende_endet(self):
        # Each round ends the running instance and starts again at once, and again after every
        # start the running one took, until a start runs by itself: so the starts meet every
        # moment of the quit, from before the signal is seen to after the main loop has ended.
        laufend = self.erster()
        for runde in range(8):
            laufend.send_signal(signal.SIGTERM)
            neu = None
            while neu is None:
                p = self.starten()
                warten(lambda: p.poll() is not None or fenster_von(p.pid), FRIST,
                       "round %d: the start to hand over or show its window" % runde)
                if p.poll() is not None:
                    _, fehler = p.communicate()
                    self.assertEqual(p.returncode, 0, "round %d: %s" % (runde, fehler.decode(errors="replace")))
                    self.assertNotIn(STARTFEHLER.encode(), fehler)
                    continue
                # Its window shows only once the ending instance is gone: never two at once.
                self.assertTrue(prozess_beendet(laufend.pid), "round %d: two instances" % runde)
                neu = p
            _, fehler = laufend.communicate(timeout=FRIST)
            self.assertEqual(laufend.returncode, 0, fehler.decode(errors="replace"))
            laufend = neu
        laufend.send_signal(signal.SIGTERM)
        laufend.communicate(timeout=FRIST)
        self.assertEqual(laufend.returncode, 0)

    def test_laufende_eingefroren(self):
        erster = self.erster()
        erster.send_signal(signal.SIGSTOP)
        zweiter = subprocess.run([RELEASE], env=self.env, cwd=self.heim, capture_output=True, timeout=FRIST)
        fehler = zweiter.stderr.decode(errors="replace")
        self.assertEqual(zweiter.returncode, 1, fehler)
        zeilen = [z for z in fehler.splitlines() if z.startswith(STARTFEHLER)]
        self.assertEqual(len(zeilen), 1, fehler)
        self.assertGreater(len(zeilen[0]), len(STARTFEHLER), fehler)
        # Thawed, the first runs on and ends as usual.
        erster.send_signal(signal.SIGCONT)
        erster.send_signal(signal.SIGTERM)
        erster.communicate(timeout=FRIST)
        self.assertEqual(erster.returncode, 0)

    def test_ohne_anzeige(self):
        # Without a bus address the session bus is looked for through the display, so it is the
        # display that is missing there too.
        for bus in ("session bus", "no session bus"):
            for fall, wert in (("unset", None), ("unreachable", ":4711")):
                with self.subTest(bus=bus, display=fall):
                    env = dict(self.env)
                    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                        env.pop(name, None)
                    if bus == "no session bus":
                        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
                        env.pop("XDG_RUNTIME_DIR", None)
                    if wert:
                        env["DISPLAY"] = wert
                    r = subprocess.run([RELEASE], env=env, cwd=self.heim, capture_output=True, timeout=FRIST)
                    fehler = r.stderr.decode(errors="replace")
                    self.assertEqual(r.returncode, 1, fehler)
                    self.assertIn(STARTFEHLER + "Keine grafische Anzeige erreichbar" + (" (%s)" % wert if wert else ""),
                                  fehler.splitlines())
                    # Nothing of the user's was written by a start that could not run.
                    self.assertFalse(os.path.exists(os.path.join(self.heim, ".config", "app.kelbo.studium.desktop")))


if __name__ == "__main__":
    hauptprogramm()

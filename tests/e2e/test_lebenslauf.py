"""The release build's life: it starts without automation, shows its window, and a termination
signal ends it with code 0 once the page has confirmed."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from kelbo_fenster import RELEASE, hauptprogramm, name_frei_abwarten, umgebung, warten


def warten_auf_fenster(env, frist=20):
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelbo$"], env=env,
                           capture_output=True, text=True)
        if r.stdout.split():
            return r.stdout.split()[0]
        time.sleep(0.1)
    return None


def beobachtet(pid, ordner):
    """Whether the process pid holds an inotify watch on the folder `ordner`, as its fdinfo shows."""
    try:
        kennung = " ino:%x sdev:" % os.stat(ordner).st_ino
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != "anon_inode:inotify":
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as d:
                if any(z.startswith("inotify ") and kennung in z for z in d):
                    return True
        except OSError:
            pass
    return False


class Lebenslauf(unittest.TestCase):
    def setUp(self):
        # The start of the test before has ended, but the bus may not have let its name go yet.
        name_frei_abwarten()
        self.heim = tempfile.mkdtemp(prefix="kelbo-lauf-")
        self.addCleanup(shutil.rmtree, self.heim, True)
        self.env = umgebung(self.heim)

    def starten(self, env=None):
        env = env or self.env
        p = subprocess.Popen([RELEASE], env=env, cwd=self.heim, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.assertIsNotNone(warten_auf_fenster(env), "no window")
        return p

    def test_sigterm_endet_mit_null_nach_bestaetigung(self):
        # Without a session bus one is launched through the display; the page runs as with one,
        # and a second start finds the first through that bus.
        for bus in ("session bus", "no session bus"):
            with self.subTest(bus):
                env = dict(self.env)
                if bus == "no session bus":
                    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
                    env.pop("XDG_RUNTIME_DIR", None)
                p = self.starten(env)
                # The page watches its folder from its load handler on; the quit request it subscribed
                # to while its first script ran.
                warten(lambda: beobachtet(p.pid, os.path.join(self.heim, "Documents", "Kelbo")), 30,
                       "the page's watch on its folder")
                zweiter = subprocess.run([RELEASE], env=env, cwd=self.heim, capture_output=True, timeout=30)
                self.assertEqual(zweiter.returncode, 0, zweiter.stderr)
                self.assertIsNone(p.poll())
                p.send_signal(signal.SIGTERM)
                _, fehler = p.communicate(timeout=15)
                self.assertEqual(p.returncode, 0, fehler)
                self.assertNotIn(b"Beenden ohne Best", fehler)

    def test_ohne_automation_und_ohne_eigene_argumente(self):
        # An argument of the automation or an option of the toolkit changes nothing: the release
        # build reads none of them and still runs as the first instance with its window.
        p = subprocess.Popen([RELEASE, "--automation", "--help", "--gapplication-app-id=x.y"], env=self.env,
                             cwd=self.heim, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.assertIsNotNone(warten_auf_fenster(self.env), "no window")
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=15)
        self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    hauptprogramm()

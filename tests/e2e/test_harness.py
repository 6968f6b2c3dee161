"""The harness itself: a program that cannot start is reported with its own words, a start
right after the end of another waits until the bus has let the earlier one go, the driver's port
is read from the socket it listens on, and sessions side by side do not share their ports."""
import os
import socket
import stat
import shutil
import subprocess
import sys
import tempfile
import unittest

import kelbo_fenster
from kelbo_fenster import Kelbo, hauptprogramm, name_belegt

_SCHEITERT = """#!/bin/sh
echo "Kelbo-Desktop konnte nicht starten: {grund}" >&2
exit 1
"""

# Binds a socket without listening on it, then, after a line on standard input, listens on another.
_LAUSCHER = """
import socket, sys
gebunden = socket.socket()
gebunden.bind(("127.0.0.1", 0))
print(gebunden.getsockname()[1], flush=True)
sys.stdin.readline()
lauscher = socket.socket()
lauscher.bind(("127.0.0.1", 0))
lauscher.listen()
print(lauscher.getsockname()[1], flush=True)
sys.stdin.readline()
"""

# Says which file the session's display socket is (device and inode), then, after a line on
# standard input, connects to the server through it.
_ANZEIGESOCKET = """
import os, socket, sys
pfad = "/tmp/.X11-unix/X" + os.environ["DISPLAY"].lstrip(":")
s = os.stat(pfad)
print(s.st_dev, s.st_ino, flush=True)
sys.stdin.readline()
verbindung = socket.socket(socket.AF_UNIX)
verbindung.connect(pfad)
print("verbunden", flush=True)
"""

# Takes the name of the file that the session's X server compiles its keymap into, until a line
# comes on standard input.
_TASTATURNAME = """
import os, sys
pfad = "/var/lib/xkb/server-" + os.environ["DISPLAY"].lstrip(":") + ".xkm"
os.mkdir(pfad)
try:
    print("belegt", flush=True)
    sys.stdin.readline()
finally:
    os.rmdir(pfad)
"""

SITZUNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sitzung.py")

# Listens on the port given, or on one of the kernel's choice; says which, then waits for a line.
_HALTER = """
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print(s.getsockname()[1], flush=True)
sys.stdin.readline()
"""


class Harness(unittest.TestCase):
    def setUp(self):
        self.ort = tempfile.mkdtemp(prefix="kelbo-harness-")
        self.addCleanup(shutil.rmtree, self.ort, True)

    def kind(self, *befehl):
        """A child that talks with the test in lines, ended with the test: its standard input is
        closed, then it is waited for."""
        p = subprocess.Popen(list(befehl), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(p.wait)
        self.addCleanup(p.stdin.close)
        return p

    def sitzung(self, *befehl):
        return self.kind(sys.executable, SITZUNG, *befehl)

    def test_sitzungen_nebeneinander_haben_jede_ihre_ports(self):
        erste = self.sitzung(sys.executable, "-c", _HALTER, "0")
        port = int(erste.stdout.readline())
        zweite = self.sitzung(sys.executable, "-c", _HALTER, str(port))
        self.assertEqual(zweite.stdout.readline().strip(), str(port),
                         "the port of one session is taken in the other (a network of its own needs root)")

    def test_der_port_ist_der_auf_dem_der_prozess_lauscht(self):
        # The test's own listening socket is not the child's.
        eigener = socket.socket()
        eigener.bind(("127.0.0.1", 0))
        eigener.listen()
        self.addCleanup(eigener.close)
        kind = self.kind(sys.executable, "-c", _LAUSCHER)
        gebunden = int(kind.stdout.readline())
        self.assertIsNone(kelbo_fenster.lauschender_port(kind.pid), "a socket only bound counts as listening")
        kind.stdin.write("\n")
        kind.stdin.flush()
        lauscher = int(kind.stdout.readline())
        self.assertNotEqual(lauscher, gebunden)
        self.assertEqual(kelbo_fenster.lauschender_port(kind.pid), lauscher)
        self.assertEqual(kelbo_fenster.lauschender_port(os.getpid()), eigener.getsockname()[1])

    def test_sitzungen_nebeneinander_haben_jede_ihren_barrierefreiheitsbus(self):
        # Sessions with networks of their own all get display :0, and the web process of each joins
        # the accessibility bus its session's bus starts: by default a socket named after the display
        # in the shared home, where a later session's replaces an earlier one's.
        frage = ("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                 "--method org.a11y.Bus.GetAddress && echo \"$TMPDIR\" && read weiter")
        sitzungen = [self.sitzung("sh", "-c", frage) for _ in range(2)]
        adressen = []
        for s in sitzungen:
            antwort, ordner = s.stdout.readline(), s.stdout.readline().strip()
            pfad = antwort.split("unix:path=", 1)[-1].split(",", 1)[0]
            self.assertTrue(ordner and pfad.startswith(ordner + "/"), (pfad, ordner))
            adressen.append(pfad)
        self.assertNotEqual(adressen[0], adressen[1])

    def test_sitzungen_nebeneinander_haben_jede_ihren_anzeigesocket(self):
        # With networks of their own every server is on display :0, and the socket file named after
        # it is what a sandboxed web process connects through. A later session's server must not take
        # that name from an earlier one, nor remove it when it ends.
        sitzungen = [self.sitzung(sys.executable, "-c", _ANZEIGESOCKET) for _ in range(2)]
        erste, zweite = (s.stdout.readline().strip() for s in sitzungen)
        self.assertNotEqual(erste, zweite, "both sessions reach their server through one socket file")
        zweite_sitzung = sitzungen[1]
        zweite_sitzung.stdin.close()
        self.assertEqual(zweite_sitzung.stdout.readline().strip(), "verbunden")
        self.assertEqual(zweite_sitzung.wait(), 0)
        sitzungen[0].stdin.write("\n")
        sitzungen[0].stdin.flush()
        self.assertEqual(sitzungen[0].stdout.readline().strip(), "verbunden",
                         "the first session lost its socket file when the second ended")

    def test_eine_sitzung_nimmt_der_anderen_keinen_namen_ihrer_anzeige(self):
        # Every server on display :0 compiles its keymap into a file named after the display, in a
        # folder that is the X server's own; a session's server must not meet another's file there.
        # Here the first session holds that name with a folder, which no server can write over.
        erste = self.sitzung(sys.executable, "-c", _TASTATURNAME)
        self.assertEqual(erste.stdout.readline().strip(), "belegt")
        zweite = subprocess.run([sys.executable, SITZUNG, "true"], capture_output=True, text=True, timeout=60)
        self.assertEqual(zweite.returncode, 0, zweite.stderr)

    def test_ein_gescheiterter_start_kommt_als_fehler_mit_seiner_zeile(self):
        programm = os.path.join(self.ort, "kelbo")
        with open(programm, "w") as f:
            f.write(_SCHEITERT.format(grund="Probe"))
        os.chmod(programm, os.stat(programm).st_mode | stat.S_IEXEC)
        vorher = kelbo_fenster.PROGRAMM
        kelbo_fenster.PROGRAMM = programm
        try:
            with self.assertRaises(RuntimeError) as f:
                Kelbo()
        finally:
            kelbo_fenster.PROGRAMM = vorher
        self.assertIn("Kelbo-Desktop konnte nicht starten: Probe", str(f.exception))

    def test_nach_dem_ende_ist_der_name_frei(self):
        for _ in range(3):
            with Kelbo() as k:
                self.assertTrue(name_belegt())
                self.assertEqual(k.skript("return typeof window.KelboRahmen"), "object")
            self.assertFalse(name_belegt())


if __name__ == "__main__":
    hauptprogramm()

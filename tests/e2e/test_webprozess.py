"""A web process that dies: the window loads its page again in a new one, and gives up after
three deaths within a minute rather than reloading forever."""
import os
import signal
import unittest

from kelbo_fenster import hauptprogramm, warten, webprozesse
from test_beenden import Lauf

NEU_GELADEN = "Kelbo-Desktop: Der Webprozess der Seite ist abgestürzt; die Seite wird neu geladen\n"
AUFGEGEBEN = ("Kelbo-Desktop: Der Webprozess der Seite ist abgestürzt, zum 3. Mal binnen 60 s; "
              "die Seite wird nicht mehr neu geladen\n")


class Webprozess(unittest.TestCase):
    def setUp(self):
        self.lauf = Lauf()

    def tearDown(self):
        self.lauf.schluss()

    def toeten(self):
        alt = webprozesse(self.lauf.pid)
        self.assertTrue(alt, "no web process below the program")
        for pid in alt:
            os.kill(pid, signal.SIGKILL)
        return set(alt)

    def test_die_seite_kommt_wieder_bis_zum_dritten_tod(self):
        l = self.lauf
        for runde in (1, 2):
            with self.subTest(runde=runde):
                l.k.skript("window.__alte_seite = true")
                alt = self.toeten()
                warten(lambda: webprozesse(l.pid) and not alt & set(webprozesse(l.pid)), was="a new web process")
                warten(lambda: l.stderr().count(NEU_GELADEN) == runde, was="the reload line")
                l.k.neu_verbinden(l.pid)
                self.assertIs(l.k.skript("return window.__alte_seite === undefined"), True)
                # Commands and events work in the new page.
                self.assertIsNone(l.k.rufe("speicher_wache"))
                self.assertIs(l.k.rufe("beenden_bereit", {"nr": 0}), False)
        self.toeten()
        warten(lambda: AUFGEGEBEN in l.stderr(), was="the line that gives up")
        self.assertEqual(l.stderr().count(NEU_GELADEN), 2)
        self.assertTrue(l.lebt())


if __name__ == "__main__":
    hauptprogramm()

"""The harness itself: a program that cannot start is reported with its own words, and a start
right after the end of another waits until the bus has let the earlier one go."""
import os
import stat
import shutil
import tempfile
import unittest

import kelbo_fenster
from kelbo_fenster import Kelbo, hauptprogramm, name_belegt

_SCHEITERT = """#!/bin/sh
echo "Kelbo-Desktop konnte nicht starten: {grund}" >&2
exit 1
"""


class Harness(unittest.TestCase):
    def setUp(self):
        self.ort = tempfile.mkdtemp(prefix="kelbo-harness-")
        self.addCleanup(shutil.rmtree, self.ort, True)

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

"""The run of `make test` (tools/testlauf.py) on a small ctest tree of its own: what it shows of
ctest's output, the one line it ends with, and its exit code."""
import os
import subprocess
import sys
import tempfile
import unittest

WERKZEUG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testlauf.py")


def baum(ordner, tests):
    """A ctest tree of shell commands: {name: command}."""
    with open(os.path.join(ordner, "CTestTestfile.cmake"), "w") as f:
        for name, befehl in tests.items():
            f.write('add_test(%s "/bin/sh" "-c" "%s")\n' % (name, befehl))


def testlauf(*argumente):
    return subprocess.run([sys.executable, WERKZEUG, *argumente], capture_output=True, text=True, timeout=120)


class Testlauf(unittest.TestCase):
    def setUp(self):
        self.ort = tempfile.TemporaryDirectory()
        self.addCleanup(self.ort.cleanup)

    def teil(self, name, tests):
        ordner = os.path.join(self.ort.name, name)
        os.makedirs(ordner)
        baum(ordner, tests)
        ergebnis = os.path.join(self.ort.name, name + ".xml")
        lauf = testlauf("lauf", ergebnis, "--test-dir", ordner, "--output-on-failure", "-j2")
        return lauf, ergebnis

    def test_summen_ueber_alle_teile(self):
        faelle = [
            # (tests of part one, tests of part two, last line, exit code)
            ({"a": "true", "b": "true"}, {"c": "true"}, "3 passed, 0 failed", 0),
            ({"a": "true", "b": "echo kaputt-b; exit 3"}, {"c": "true"}, "2 passed, 1 failed", 1),
            ({"a": "exit 1"}, {"b": "exit 1", "c": "kill -9 $$"}, "0 passed, 3 failed", 1),
        ]
        for eins, zwei, zeile, code in faelle:
            with self.subTest(zeile=zeile):
                self.setUp()
                (l1, e1), (l2, e2) = self.teil("eins", eins), self.teil("zwei", zwei)
                summe = testlauf("summe", e1, e2)
                self.assertEqual(summe.stdout.splitlines()[-1], zeile)
                self.assertEqual(summe.returncode, code)
                self.assertEqual(l1.returncode != 0 or l2.returncode != 0, code != 0)

    def test_gezeigt_wird_nur_was_fehlschlug(self):
        lauf, _ = self.teil("eins", {"gut": "echo still", "schlecht": "echo kaputt-hier; exit 2"})
        self.assertNotIn("gut", lauf.stdout)
        self.assertNotIn("still", lauf.stdout)
        self.assertNotIn("tests passed", lauf.stdout)
        self.assertIn("schlecht", lauf.stdout)
        self.assertIn("kaputt-hier", lauf.stdout)

    def test_ein_teil_ohne_ergebnis_scheitert(self):
        _, e1 = self.teil("eins", {"a": "true"})
        summe = testlauf("summe", e1, os.path.join(self.ort.name, "fehlt.xml"))
        self.assertEqual(summe.stdout.splitlines()[-1], "1 passed, 0 failed")
        self.assertIn("fehlt.xml", summe.stdout)
        self.assertEqual(summe.returncode, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

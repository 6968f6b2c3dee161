"""The test run of `make test`, in two parts.

    testlauf.py lauf [--im-speicher] ERGEBNIS.xml CTEST-ARGUMENT...
        Runs ctest with these arguments and writes its results to ERGEBNIS.xml. Of ctest's own
        lines only what went wrong is shown: failed tests with their output, and errors of ctest.
        With --im-speicher the tests' temporary folder is a memory file system of their own
        (tests/e2e/sitzung.py --nur-ordner), so that their flushed writes do not wait for a disk.
    testlauf.py summe ERGEBNIS.xml...
        Adds up the results of every part: the last line is "N passed, N failed". A part without
        results (its build failed, or ctest did not run) fails the run as well.

The exit code is 0 only when every test passed.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# The lines of ctest that every passing run prints; the rest is shown.
_GEWOEHNLICH = [
    re.compile(r"^\s*Start\s+\d+: "),
    re.compile(r"^\s*\d+/\d+ Test\s+#\d+: .*\s+Passed\s+[\d.]+ sec$"),
    re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+"),
    re.compile(r"^Total Test time \(real\)"),
    re.compile(r"^Label Time Summary:"),
    re.compile(r"^\S+\s+=\s+[\d.]+ sec\*proc \(\d+ tests?\)$"),
    re.compile(r"^Test project "),
    re.compile(r"^Internal ctest changing into directory"),
    re.compile(r"^Errors while running CTest"),
    re.compile(r"^Output from these tests are in: "),
    re.compile(r"^Use \"--rerun-failed --output-on-failure\" to re-run"),
    re.compile(r"^\s*$"),
]


SITZUNG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "sitzung.py")


def lauf(ergebnis, argumente, im_speicher=False):
    if os.path.exists(ergebnis):
        os.remove(ergebnis)
    befehl = ["ctest", "--output-junit", os.path.abspath(ergebnis), *argumente]
    if im_speicher:
        befehl = [sys.executable, SITZUNG, "--nur-ordner", *befehl]
    p = subprocess.Popen(befehl,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for zeile in p.stdout:
        if not any(m.search(zeile.rstrip("\n")) for m in _GEWOEHNLICH):
            sys.stdout.write(zeile)
            sys.stdout.flush()
    return 0 if p.wait() == 0 else 1


def zaehlen(ergebnis):
    """(passed, failed) of one ctest result file. A test that did not run counts as failed."""
    wurzel = ET.parse(ergebnis).getroot()
    gut = schlecht = 0
    for fall in wurzel.iter("testcase"):
        if fall.find("failure") is not None or fall.find("error") is not None \
                or fall.get("status") not in (None, "run"):
            schlecht += 1
        else:
            gut += 1
    return gut, schlecht


def summe(ergebnisse):
    gut = schlecht = 0
    code = 0
    for e in ergebnisse:
        try:
            g, s = zaehlen(e)
        except (OSError, ET.ParseError):
            print("no results from %s: that part did not run to its end" % os.path.basename(e))
            code = 1
            continue
        gut += g
        schlecht += s
    if schlecht:
        code = 1
    print("%d passed, %d failed" % (gut, schlecht))
    return code


def main(argv):
    if len(argv) >= 4 and argv[1] == "lauf" and argv[2] == "--im-speicher":
        return lauf(argv[3], argv[4:], im_speicher=True)
    if len(argv) >= 3 and argv[1] == "lauf":
        return lauf(argv[2], argv[3:])
    if len(argv) >= 3 and argv[1] == "summe":
        return summe(argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

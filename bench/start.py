"""Process start to the page's load event, as a ratio to a bare web-view program of ours that serves
the same page from the same asset table with the same storage directories (build target
kelbo-nackt: no single instance, bridge, storage guard or states). The two take turns, each start
with a fresh HOME; the figure of each is the median of its starts. Kelbo runs as its automation
build under the window-test harness; the clock starts when the program is launched, so the
driver's own start-up is not counted.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/start.py BUILD_DIR
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["KELBO_BAU"] = os.path.abspath(sys.argv[1])

import kelbo_fenster  # noqa: E402
from test_beenden import Lauf, schliessen  # noqa: E402
from tabelle import zeile  # noqa: E402

LAEUFE = int(os.environ.get("KELBO_BENCH_LAEUFE", "6"))
NACKT = os.path.join(kelbo_fenster.BAU, "kelbo-nackt")
LADEZEIT = "return performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart"


def nackt():
    heim = tempfile.mkdtemp(prefix="kelbo-nackt-")
    try:
        beginn = time.time()
        r = subprocess.run([NACKT], env=kelbo_fenster.umgebung(heim), capture_output=True, text=True, timeout=60)
        for zeile in r.stdout.splitlines():
            if zeile.startswith("LADEN "):
                return float(zeile.split()[1]) - beginn * 1000
        raise RuntimeError("the bare program measured nothing: %r %r" % (r.stdout, r.stderr[-500:]))
    finally:
        shutil.rmtree(heim, ignore_errors=True)


def kelbo():
    lauf = Lauf()
    try:
        geladen = lauf.k.skript(LADEZEIT)
        dauer = geladen - lauf.startzeit() * 1000
        schliessen(lauf.fenster)
        lauf.ende()
        return dauer
    finally:
        lauf.schluss()


def main():
    zeiten = {"nackt": [], "kelbo": []}
    nackt()  # warms the caches of the engine's files for both
    for _ in range(LAEUFE):
        zeiten["nackt"].append(nackt())
        zeiten["kelbo"].append(kelbo())
    n, k = statistics.median(zeiten["nackt"]), statistics.median(zeiten["kelbo"])
    print("process start to the page's load event, %d starts each, medians:" % LAEUFE)
    print("  bare web view   %.0f ms" % n)
    print("  Kelbo           %.0f ms" % k)
    zeile("start to the page's load event, Kelbo / bare web view", k, n, "ms", "<= 1.03x")


if __name__ == "__main__":
    main()

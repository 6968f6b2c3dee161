"""The quit path: from the window's close request (WM_DELETE_WINDOW, as a window manager sends it)
to the end of the process, with the real page answering the quit event.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/beenden.py BUILD_DIR
"""
import os
import statistics
import sys
import time

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["KELBO_BAU"] = os.path.abspath(sys.argv[1])

from test_beenden import Lauf, schliessen  # noqa: E402

LAEUFE = int(os.environ.get("KELBO_BENCH_LAEUFE", "8"))


def einmal():
    lauf = Lauf()
    try:
        lauf.seite("frei")
        beginn = time.time()
        schliessen(lauf.fenster)
        code, fehler = lauf.ende()
        if code != 0 or "Beenden ohne" in fehler:
            raise RuntimeError("quit did not go through the page: code %d, %r" % (code, fehler))
        return (lauf.endzeit() - beginn) * 1000
    finally:
        lauf.schluss()


def main():
    zeiten = [einmal() for _ in range(LAEUFE)]
    print("quit path, close request to process exit (answering page), %d runs:" % LAEUFE)
    print("  median %.1f ms, min %.1f ms, max %.1f ms" % (statistics.median(zeiten), min(zeiten), max(zeiten)))
    print("  (the page's budget is 1500 ms, the watchdog's 2000 ms)")


if __name__ == "__main__":
    main()

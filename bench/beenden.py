"""The quit path: from the window's close request (WM_DELETE_WINDOW, as a window manager sends it)
to the end of the process, with the real page answering the quit event.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/beenden.py BUILD_DIR
"""
import ctypes
import os
import select
import statistics
import sys
import time

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["KELBO_BAU"] = os.path.abspath(sys.argv[1])

from test_beenden import Lauf, _XEreignis, _x11  # noqa: E402

LAEUFE = int(os.environ.get("KELBO_BENCH_LAEUFE", "8"))


def einmal():
    """Milliseconds from the close request to the end of the process. Both ends are read on this
    process's monotonic clock: the request is sent on a display connection opened beforehand, and
    the end is the moment the process's pidfd becomes readable, not a time noted by a program
    started after it."""
    lauf = Lauf()
    anzeige = pidfd = None
    try:
        anzeige = _x11.XOpenDisplay(None)
        pidfd = os.pidfd_open(lauf.pid)
        lauf.seite("frei")
        e = _XEreignis()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = lauf.fenster
        e.xclient.message_type = _x11.XInternAtom(anzeige, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.l[0] = _x11.XInternAtom(anzeige, b"WM_DELETE_WINDOW", 0)
        e.xclient.l[1] = 0  # CurrentTime
        warte = select.poll()
        warte.register(pidfd, select.POLLIN)
        beginn = time.monotonic()
        _x11.XSendEvent(anzeige, lauf.fenster, 0, 0, ctypes.byref(e))
        _x11.XFlush(anzeige)
        if not warte.poll(20000):
            raise RuntimeError("the process did not end")
        dauer = (time.monotonic() - beginn) * 1000
        code, fehler = lauf.ende()
        if code != 0 or "Beenden ohne" in fehler:
            raise RuntimeError("quit did not go through the page: code %d, %r" % (code, fehler))
        return dauer
    finally:
        if pidfd is not None:
            os.close(pidfd)
        if anzeige:
            _x11.XCloseDisplay(anzeige)
        lauf.schluss()


def main():
    zeiten = [einmal() for _ in range(LAEUFE)]
    print("quit path, close request to process exit (answering page), %d runs:" % LAEUFE)
    print("  median %.1f ms, min %.1f ms, max %.1f ms" % (statistics.median(zeiten), min(zeiten), max(zeiten)))
    print("  (the page's budget is 1500 ms, the watchdog's 2000 ms)")


if __name__ == "__main__":
    main()

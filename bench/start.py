"""Process start to the page's load event, as a ratio to a bare web-view program of ours that serves
the same page from the same asset table with the same storage directories (build target
kelbo-nackt: no single instance, bridge, storage guard or states). Both are launched the same
way: by WebKitWebDriver, through the wrapper script of the window tests, which notes the
wall-clock time just before it starts the program; the driver's own start-up is not counted. The
load time of both is read by the same script through the driver. The two take turns, each start
with a fresh HOME; the figure of each is the median of its starts.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/start.py BUILD_DIR
"""
import os
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["KELBO_BAU"] = os.path.abspath(sys.argv[1])

import kelbo_fenster  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402
from test_beenden import _HUELLE  # noqa: E402
from tabelle import zeile  # noqa: E402

LAEUFE = int(os.environ.get("KELBO_BENCH_LAEUFE", "12"))
# Program, the name it gives the driver, and the arguments that let the driver in.
PROGRAMME = {
    "kelbo": (kelbo_fenster.PROGRAMM, "kelbo-desktop-automation", []),
    "nackt": (os.path.join(kelbo_fenster.BAU, "kelbo-nackt"), "kelbo-nackt", ["--automation"]),
}

# Waits for the load event if it has not come yet; its time as wall-clock milliseconds.
LADEZEIT = """
const fertig = arguments[0];
const zeit = () => performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart;
if (document.readyState === 'complete') fertig(zeit());
else addEventListener('load', () => setTimeout(() => fertig(zeit())));
"""


class Start(kelbo_fenster.Kelbo):
    """One start of a program by WebKitWebDriver through the wrapper script, its own HOME below
    the wrapper's folder; ended as the window tests end Kelbo."""

    def __init__(self, art):
        programm, name, argumente = PROGRAMME[art]
        self.eigenes_heim = True
        self.heim = tempfile.mkdtemp(prefix="kelbo-start-")
        os.mkdir(os.path.join(self.heim, "heim"))
        self.env = kelbo_fenster.umgebung(os.path.join(self.heim, "heim"))
        huelle = os.path.join(self.heim, "programm")
        with open(huelle, "w") as d:
            d.write(_HUELLE.format(programm=programm, ort=self.heim))
        os.chmod(huelle, os.stat(huelle).st_mode | stat.S_IEXEC)
        self.treiber_log = open(os.path.join(self.heim, "webdriver.log"), "wb")
        self.port = kelbo_fenster._freier_port()
        self.treiber = subprocess.Popen([kelbo_fenster.TREIBER, "--port=%d" % self.port], env=self.env,
                                        stdout=self.treiber_log, stderr=subprocess.STDOUT)
        try:
            kelbo_fenster._warten_auf_port(self.port, 20)
            optionen = Options()
            optionen.binary_location = huelle
            optionen.set_capability("browserName", name)
            for a in argumente:
                optionen.add_argument(a)
            self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % self.port, options=optionen)
            self.driver.set_script_timeout(60)
        except Exception:
            self._treiber_beenden()
            shutil.rmtree(self.heim, ignore_errors=True)
            raise

    def ladedauer(self):
        """Milliseconds from the launch of the program to its page's load event."""
        geladen = self.async_skript(LADEZEIT)
        with open(os.path.join(self.heim, "start")) as d:
            return geladen - float(d.read()) * 1000


def einmal(art):
    with Start(art) as s:
        return s.ladedauer()


def main():
    zeiten = {art: [] for art in PROGRAMME}
    for art in PROGRAMME:
        einmal(art)  # warms the caches of the engine's files
    for _ in range(LAEUFE):
        for art in PROGRAMME:
            zeiten[art].append(einmal(art))
    n, k = statistics.median(zeiten["nackt"]), statistics.median(zeiten["kelbo"])
    print("process start to the page's load event, %d starts each, both launched by WebKitWebDriver, medians:"
          % LAEUFE)
    for art, titel in (("nackt", "bare web view"), ("kelbo", "Kelbo")):
        w = zeiten[art]
        print("  %-15s %.0f ms (min %.0f, max %.0f)" % (titel, statistics.median(w), min(w), max(w)))
    zeile("start to the page's load event, Kelbo / bare web view", k, n, "ms", "<= 1.03x")


if __name__ == "__main__":
    main()

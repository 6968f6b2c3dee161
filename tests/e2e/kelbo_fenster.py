"""The window-test harness: starts the automation build of Kelbo under WebKitWebDriver with a
fresh temporary HOME and XDG directories, and drives the real window, bridge and page.

    with Kelbo() as k:
        k.rufe("speicher_wache")                  # through KelboRahmen.invoke
        k.rufe("ordner_schreiben", b"bytes", {"x-kelbo-pfad": "a.txt"})
        k.huelle("ordner_liste")                  # through KelboHuelle.rufe
        k.skript("return document.title")

A refused call raises Abgelehnt with the refusal text. Raw answers come back as bytes.
Environment: KELBO_BAU names the build directory (default: ../../build).
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning, module="selenium")

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

# No request to the driver may wait for ever: a program that is gone leaves it waiting.
RemoteConnection.set_timeout(120)

HIER = os.path.dirname(os.path.abspath(__file__))
BAU = os.environ.get("KELBO_BAU") or os.path.join(HIER, "..", "..", "build")
PROGRAMM = os.path.join(BAU, "kelbo-desktop-automation")
RELEASE = os.path.join(BAU, "kelbo-desktop")
TREIBER = "/usr/bin/WebKitWebDriver"
KENNUNG = "app.kelbo.studium.desktop"
STARTFEHLER = "Kelbo-Desktop konnte nicht starten"


class Abgelehnt(Exception):
    """The page's call was rejected; .text is the refusal as the page received it."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def lauschender_port(pid):
    """The TCP port on which the process `pid` accepts connections over IPv4, or None while it
    accepts none."""
    try:
        eigene = set()
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                ziel = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if ziel.startswith("socket:["):
                eigene.add(ziel[len("socket:["):-1])
        with open("/proc/%d/net/tcp" % pid) as f:
            next(f)
            for zeile in f:
                teile = zeile.split()
                if teile[3] == "0A" and teile[9] in eigene:  # LISTEN
                    return int(teile[1].rsplit(":", 1)[1], 16)
    except OSError:
        pass
    return None


def treiber_port(treiber, frist=20):
    """The port of a driver started with --port=0: the kernel chose it as the driver bound it, so
    no other program can have taken it between the choice and the bind."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende and treiber.poll() is None:
        port = lauschender_port(treiber.pid)
        if port:
            return port
        time.sleep(0.05)
    raise RuntimeError("WebKitWebDriver did not open its port")


def name_belegt():
    """Whether a program holds the single-instance name on this session bus."""
    r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + KENNUNG],
                       capture_output=True, text=True, timeout=20)
    return r.returncode != 0 or "true" in r.stdout


def name_frei_abwarten(frist=30):
    """An earlier program that has exited may still own the name until the bus has seen it go;
    a start in that moment would hand over to it."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        warten(lambda: not name_belegt(), frist, "the single-instance name of an earlier start released")


def umgebung(heim):
    """The environment of a fresh user: HOME and the XDG base directories below `heim`."""
    env = dict(os.environ)
    env["HOME"] = heim
    env["XDG_CONFIG_HOME"] = os.path.join(heim, ".config")
    env["XDG_DATA_HOME"] = os.path.join(heim, ".local", "share")
    env["XDG_CACHE_HOME"] = os.path.join(heim, ".cache")
    # The session's settings daemon would write the chooser's state into the real user's
    # settings, where it outlives the test.
    env["GSETTINGS_BACKEND"] = "memory"
    return env


def warten(bedingung, frist=20, was="condition"):
    """The first true value of `bedingung()` within `frist` seconds."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        wert = bedingung()
        if wert:
            return wert
        time.sleep(0.05)
    raise AssertionError(was + " not reached")


# ---- GTK file choosers, answered as a person at the keyboard would ----
# Every key goes through XTEST as a press and its release. GTK ignores events sent to one
# window, and a key whose release the server never saw stays down for every later test of
# the session (an Escape held that way cancels each chooser the moment it opens).

def xdotool(*argumente, frist=30):
    return subprocess.run(["xdotool", *argumente], capture_output=True, text=True, timeout=frist)


def sichtbare_fenster():
    return set(xdotool("search", "--onlyvisible", "--class", ".").stdout.split())


def waehler_abwarten(titel=None, vorher=None, frist=20):
    """The window id of the chooser once it shows: by its exact title, or else the first
    visible window that is not in `vorher`."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        if titel is not None:
            ids = xdotool("search", "--onlyvisible", "--name", "^" + titel + "$").stdout.split()
        else:
            ids = sorted(sichtbare_fenster() - vorher)
        if ids:
            time.sleep(0.3)  # let it map its widgets before keys arrive
            return ids[-1]
        time.sleep(0.1)
    raise AssertionError("the file chooser did not open")


def waehler_beantworten(fenster, wahl, feld="ort"):
    """Answers the open chooser. `wahl` None cancels, "" accepts what it proposes, a path is
    typed: into the location field of a folder chooser (feld "ort"), or over the name in a
    save dialog (feld "name")."""
    xdotool("windowactivate", "--sync", fenster)
    xdotool("windowfocus", "--sync", fenster)
    time.sleep(0.2)
    if wahl is None:
        xdotool("key", "Escape")
        return
    if wahl:
        xdotool("key", "ctrl+l" if feld == "ort" else "ctrl+a")
        time.sleep(0.3)
        xdotool("type", "--delay", "5", wahl)
        time.sleep(0.5)
        if feld == "ort":
            xdotool("key", "Delete")  # drops the completion the location field appends
            time.sleep(0.2)
    xdotool("key", "Return")


_AUFRUF = """
const [name, body, headers, art, fertig] = arguments;
function vonB64(t) { return Uint8Array.from(atob(t), c => c.charCodeAt(0)); }
function zuB64(buf) {
  const b = new Uint8Array(buf); let s = '';
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  return btoa(s);
}
let koerper = body;
if (body && typeof body === 'object' && typeof body.__bytes === 'string') koerper = vonB64(body.__bytes);
const weg = art === 'huelle'
  ? (n, b, h) => window.KelboHuelle.rufe(n, b, { headers: h })
  : art === 'direkt'
    ? (n, b, h) => window.KelboDirekt.invoke(n, b, { headers: h })
    : art === 'probe'
      ? (n, b, h) => window.KelboDirektProbe(h.schluessel, n, b)
      : (n, b, h) => window.KelboRahmen.invoke(n, b, { headers: h });
let p;
try { p = weg(name, koerper, headers || {}); } catch (e) { p = Promise.reject(e); }
Promise.resolve(p).then(
  v => fertig({ ok: true, wert: v instanceof ArrayBuffer ? { __bytes: zuB64(v) } : (v === undefined ? null : v) }),
  e => fertig({ ok: false, fehler: (e instanceof Error) ? String(e.message) : e }));
"""


def _koerper(body):
    if isinstance(body, (bytes, bytearray)):
        return {"__bytes": base64.b64encode(bytes(body)).decode()}
    return body


def _ergebnis(r):
    if not r["ok"]:
        raise Abgelehnt(r["fehler"])
    w = r["wert"]
    if isinstance(w, dict) and set(w) == {"__bytes"}:
        return base64.b64decode(w["__bytes"])
    return w


class Kelbo:
    """One running Kelbo (automation build) with its own HOME. Use as a context manager."""

    def __init__(self, heim=None, warten_auf_seite=True, programm=None):
        self.eigenes_heim = heim is None
        self.heim = heim or tempfile.mkdtemp(prefix="kelbo-fenster-")
        self.env = umgebung(self.heim)
        name_frei_abwarten()
        self.treiber_log_pfad = os.path.join(self.heim, "webdriver.log")
        self.treiber_log = open(self.treiber_log_pfad, "wb")
        self.treiber = subprocess.Popen([TREIBER, "--port=0"], env=self.env,
                                        stdout=self.treiber_log, stderr=subprocess.STDOUT)
        try:
            self.port = treiber_port(self.treiber)
            optionen = Options()
            optionen.binary_location = programm or PROGRAMM
            optionen.set_capability("browserName", "kelbo-desktop-automation")
            self.driver = self._sitzung_oeffnen(optionen)
            self.driver.set_script_timeout(60)
            if warten_auf_seite:
                self.warten_auf_seite()
        except Exception:
            self._treiber_beenden()
            raise

    def _sitzung_oeffnen(self, optionen):
        """The driver's session on a freshly started program. The driver waits for a program that
        could not start as long as one lets it: the start-failure line ends that wait."""
        fertig = threading.Event()
        gescheitert = []

        def wache():
            while not fertig.wait(0.1):
                if STARTFEHLER.encode() in self._treiber_ausgabe():
                    gescheitert.append(True)
                    self.treiber.terminate()
                    return

        w = threading.Thread(target=wache, daemon=True)
        w.start()
        try:
            return webdriver.Remote(command_executor="http://127.0.0.1:%d" % self.port, options=optionen)
        except Exception:
            if gescheitert:
                raise RuntimeError(self._treiber_ausgabe().decode(errors="replace").strip()) from None
            raise
        finally:
            fertig.set()
            w.join()

    def _treiber_ausgabe(self):
        try:
            with open(self.treiber_log_pfad, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def __enter__(self):
        return self

    def __exit__(self, *ausnahme):
        self.beenden()

    def warten_auf_seite(self, frist=20):
        ende = time.monotonic() + frist
        while time.monotonic() < ende:
            try:
                if self.driver.execute_script(
                        "return document.readyState === 'complete' && !!window.KelboRahmen"):
                    return
            except Exception:
                pass
            time.sleep(0.1)
        raise RuntimeError("the page did not load")

    def skript(self, js, *argumente):
        return self.driver.execute_script(js, *argumente)

    def antwort_abwarten(self, frist=20):
        """The answer that a call started in the page left as window.__antwort: {ok, wert} or
        {ok: false, fehler}, which raises Abgelehnt."""
        a = warten(lambda: self.skript("return window.__antwort === undefined ? null : window.__antwort"),
                   frist, "the answer of the page's call")
        if not a["ok"]:
            raise Abgelehnt(a["fehler"])
        return a["wert"]

    def async_skript(self, js, *argumente):
        return self.driver.execute_async_script(js, *argumente)

    def rufe(self, name, body=None, headers=None, weg="rahmen"):
        """Calls a command through KelboRahmen.invoke (weg "rahmen", the bridge scheme) or
        KelboDirekt.invoke (weg "direkt", the web-process extension). body: dict (JSON) or bytes (raw)."""
        return _ergebnis(self.driver.execute_async_script(_AUFRUF, name, _koerper(body), headers, weg))

    def probe(self, name, body, schluessel):
        """A call over the web-process extension with this invoke key, or none for None (test builds only)."""
        return _ergebnis(self.driver.execute_async_script(_AUFRUF, name, _koerper(body), {"schluessel": schluessel},
                                                          "probe"))

    def huelle(self, name, body=None, headers=None):
        """Calls a command through the seam's KelboHuelle.rufe."""
        return _ergebnis(self.driver.execute_async_script(_AUFRUF, name, _koerper(body), headers, "huelle"))

    def anfrage(self, pfad, body=b"", headers=None):
        """A raw POST to the bridge scheme, exactly as given: (status, body text)."""
        return self.driver.execute_async_script("""
            const [pfad, body, headers, fertig] = arguments;
            fetch('ipc://localhost' + pfad, { method: 'POST', body, headers })
              .then(async a => fertig([a.status, await a.text()]), e => fertig([0, String(e)]));
        """, pfad, body.decode() if isinstance(body, bytes) else body, headers or {})

    def zustand(self):
        """The automation build's test hooks: {schluessel, verteilt (calls handed to the dispatcher),
        verteilt_je (the same by command name), direkt_je (calls that took the extension's file way,
        by name), zweitstarts}. The page calls commands of its own,
        so count by name where it matters."""
        status, text = self.anfrage("/__zustand")
        return json.loads(text)

    def verteilt(self, name):
        """How many calls of `name` reached the dispatcher so far."""
        return self.zustand()["verteilt_je"].get(name, 0)

    def erreicht(self, name):
        """How many calls of `name` reached the dispatcher or the extension's file way so far."""
        z = self.zustand()
        return z["verteilt_je"].get(name, 0) + z["direkt_je"].get(name, 0)

    def pfad(self, *teile):
        return os.path.join(self.heim, *teile)

    def konfig(self, *teile):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "app.kelbo.studium.desktop", *teile)

    def daten(self, *teile):
        return os.path.join(self.env["XDG_DATA_HOME"], "app.kelbo.studium.desktop", *teile)

    def zweiter_start(self, argumente=(), programm=None, frist=20):
        """Starts the program again in the same session; returns the CompletedProcess."""
        return subprocess.run([programm or RELEASE, *argumente], env=self.env, capture_output=True,
                              timeout=frist, cwd=self.heim)

    def neu_verbinden(self, pid):
        """A new driver session on the running program `pid`, through its inspector address: the
        driver drops its session when the page's web process dies, the program lives on."""
        with open(f"/proc/{pid}/environ") as f:
            ziel = next(e.split("=", 1)[1] for e in f.read().split("\0")
                        if e.startswith("WEBKIT_INSPECTOR_SERVER="))
        try:
            self.driver.quit()
        except Exception:
            pass
        treiber = subprocess.Popen([TREIBER, "--port=0", "--target=" + ziel], env=self.env,
                                   stdout=self.treiber_log, stderr=subprocess.STDOUT)
        self.weitere_treiber = getattr(self, "weitere_treiber", []) + [treiber]
        port = treiber_port(treiber)
        optionen = Options()
        optionen.set_capability("browserName", "kelbo-desktop-automation")
        self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=optionen)
        self.driver.set_script_timeout(60)
        self.warten_auf_seite()

    def beenden(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        for t in getattr(self, "weitere_treiber", []):
            t.terminate()
            t.wait(10)
        self._treiber_beenden()
        if self.eigenes_heim:
            shutil.rmtree(self.heim, ignore_errors=True)

    def _treiber_beenden(self):
        # A program whose driver session already ended (its page crashed) would outlive the
        # driver and keep the single-instance name, so the next test's start would hand over to it.
        reste = _nachkommen(self.treiber.pid)
        if self.treiber.poll() is None:
            self.treiber.terminate()
            try:
                self.treiber.wait(10)
            except subprocess.TimeoutExpired:
                self.treiber.kill()
                self.treiber.wait()
        self.treiber_log.close()
        for pid in reste:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # A killed program keeps the single-instance name until it is gone: the next start must
        # not hand over to it.
        for pid in reste:
            warten(lambda: not _lebt(pid), 20)
        name_frei_abwarten()


def programm_auslegen(ort, module=("webext/libkelbo-direkt.so",), programm=None):
    """Lays the automation build out in `ort` as the build tree holds it: the executable (a hard
    link, or a copy across file systems) beside webext/ with the given modules of the build
    tree. Returns the executable's path."""
    ziel = os.path.join(ort, "kelbo-desktop-automation")
    os.makedirs(os.path.dirname(ziel), exist_ok=True)
    _verlinken(programm or os.path.join(BAU, "kelbo-desktop-automation"), ziel)
    if module:
        os.makedirs(os.path.join(ort, "webext"), exist_ok=True)
        for m in module:
            _verlinken(os.path.join(BAU, m), os.path.join(ort, "webext", os.path.basename(m)))
    return ziel


def _verlinken(quelle, ziel):
    try:
        os.link(quelle, ziel)
    except OSError:
        shutil.copy2(quelle, ziel)


def _lebt(pid):
    """Whether pid still runs: a zombie has closed its descriptors and left the bus."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            zustand = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return zustand not in ("Z", "X")


def _nachkommen(pid):
    """Every descendant process of pid, read from /proc."""
    gefunden, offen = [], [pid]
    while offen:
        p = offen.pop()
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                kinder = [int(x) for x in f.read().split()]
        except OSError:
            kinder = []
        gefunden.extend(kinder)
        offen.extend(kinder)
    return gefunden


def webprozesse(pid):
    """The pids of the web processes below the program `pid`."""
    gefunden = []
    for p in _nachkommen(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    gefunden.append(p)
        except OSError:
            pass
    return gefunden


def prozess_beendet(pid):
    """True once `pid` has exited (gone, or a zombie nobody reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


class EinKelbo(unittest.TestCase):
    """The tests of the class share one Kelbo, cls.k, started before the first and ended after the last."""

    @classmethod
    def setUpClass(cls):
        cls.k = Kelbo()

    @classmethod
    def tearDownClass(cls):
        cls.k.beenden()


class MitHeim(unittest.TestCase):
    """A test with a fresh HOME of its own. What it starts there is ended after the test: a Kelbo
    held as self.k, a run held as self.lauf (anything with schluss()); then the home goes."""

    praefix = "kelbo-fenster-"

    def setUp(self):
        self.heim = tempfile.mkdtemp(prefix=self.praefix)
        self.k = None
        self.lauf = None

    def tearDown(self):
        if self.lauf:
            self.lauf.schluss()
        if self.k:
            self.k.beenden()
        shutil.rmtree(self.heim, ignore_errors=True)

    def pfad(self, *teile):
        return os.path.join(self.heim, *teile)

    def konfig(self, *teile):
        return os.path.join(self.heim, ".config", "app.kelbo.studium.desktop", *teile)


def hauptprogramm():
    """Entry point of a test file: unittest with a non-zero exit on failure."""
    unittest.main(verbosity=2)

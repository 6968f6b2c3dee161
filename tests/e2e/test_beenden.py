"""Window tests of the quit handshake, the focus events and the storage guard, on the real window:
the close request is the X11 WM_DELETE_WINDOW message a window manager sends for the close
button, focus moves through XSetInputFocus, the signal is a real SIGTERM to the process."""
import ctypes
import ctypes.util
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import kelbo_fenster
from kelbo_fenster import Kelbo, hauptprogramm, prozess_beendet, warten, webprozesse

WACHHUND_ZEILE = "Kelbo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms"

# ---- X11, just what a window manager would do ----

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCreateSimpleWindow.restype = ctypes.c_ulong
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
_x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _Nachricht(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEreignis(ctypes.Union):
    _fields_ = [("xclient", _Nachricht), ("platz", ctypes.c_long * 24)]


def _mit_anzeige(arbeit):
    anzeige = _x11.XOpenDisplay(None)
    if not anzeige:
        raise RuntimeError("no X display")
    try:
        arbeit(anzeige)
        _x11.XFlush(anzeige)
    finally:
        _x11.XCloseDisplay(anzeige)


def fenster_suchen(pid):
    """The X window of the main window: visible, titled "Kelbo", owned by pid."""
    r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Kelbo$"],
                       capture_output=True, text=True)
    ids = [int(z) for z in r.stdout.split()]
    return ids[0] if ids else None


def schliessen(fenster):
    def senden(anzeige):
        e = _XEreignis()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = fenster
        e.xclient.message_type = _x11.XInternAtom(anzeige, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.l[0] = _x11.XInternAtom(anzeige, b"WM_DELETE_WINDOW", 0)
        e.xclient.l[1] = 0  # CurrentTime
        _x11.XSendEvent(anzeige, fenster, 0, 0, ctypes.byref(e))
    _mit_anzeige(senden)


def fokus(fenster):
    _mit_anzeige(lambda a: _x11.XSetInputFocus(a, fenster, 2, 0))  # RevertToParent, CurrentTime


class Fremdfenster:
    """Another application's window to take the focus away, with the title and process id it
    gives itself, if any; lives as long as its connection."""

    def __init__(self, titel=None, pid=None):
        self.anzeige = _x11.XOpenDisplay(None)
        wurzel = _x11.XDefaultRootWindow(self.anzeige)
        self.fenster = _x11.XCreateSimpleWindow(self.anzeige, wurzel, 0, 0, 50, 50, 0, 0, 0)
        if titel is not None:
            _x11.XStoreName(self.anzeige, self.fenster, titel.encode())
        if pid is not None:
            wert = ctypes.c_long(pid)
            _x11.XChangeProperty(self.anzeige, self.fenster, _x11.XInternAtom(self.anzeige, b"_NET_WM_PID", 0),
                                 6, 32, 0, ctypes.byref(wert), 1)  # CARDINAL, PropModeReplace
        _x11.XMapWindow(self.anzeige, self.fenster)
        _x11.XSync(self.anzeige, 0)

    def schliessen(self):
        _x11.XCloseDisplay(self.anzeige)


# ---- the program, wrapped so that its pid, exit code and standard error can be read ----

_HUELLE = """#!/bin/sh
date +%s.%N > "{ort}/start"
"{programm}" "$@" 2>>"{ort}/stderr" &
kind=$!
echo $kind > "{ort}/pid"
wait $kind
code=$?
date +%s.%N > "{ort}/ende"
echo $code > "{ort}/code"
"""

# Records the events, and holds the seam's beenden_bereit until the test lets it go (or forever),
# over whichever transport the seam takes. The test's own call carries nr 2 and passes.
_SEITE = """
const [art, fertig] = arguments;
window.__ereignisse = window.__ereignisse || [];
const halten = (seine, weiter) => {
  if (!seine || art === 'frei') return weiter();
  if (art === 'nie') return new Promise(() => {});
  return new Promise((los) => { window.__los = los; }).then(weiter);
};
const echt = window.fetch;
window.fetch = (adresse, optionen) => halten(
  String(adresse).includes('beenden_bereit') && !String(optionen && optionen.body).includes('"nr":2'),
  () => echt(adresse, optionen));
if (window.KelboDirekt) {
  const direkt = window.KelboDirekt.invoke;
  window.KelboDirekt = Object.freeze({
    invoke: (name, body, optionen) => halten(name === 'beenden_bereit' && !(body && body.nr === 2),
                                              () => direkt(name, body, optionen)),
  });
}
const merken = (name) => KelboRahmen.listen(name, (x) => window.__ereignisse.push([name, x.payload]));
Promise.all([merken('kelbo-beenden'), merken('kelbo-sicht')]).then(() => fertig(true), (e) => fertig(String(e)));
"""


# One round trip for what must happen within the watchdog's 2 s: waits until the page holds its
# answer, optionally calls beenden_bereit {nr: 2} itself, lets later requests show, then lets the
# page's answer go and reports what it saw.
_BIS_ZUR_ANTWORT = """
const [mitNr2, fertig] = arguments;
const bis = async (bedingung) => { while (!bedingung()) await new Promise((r) => setTimeout(r, 10)); };
(async () => {
  await bis(() => typeof window.__los === 'function');
  const nr2 = mitNr2 ? await KelboRahmen.invoke('beenden_bereit', { nr: 2 }) : null;
  await new Promise((r) => setTimeout(r, 200));
  const ereignisse = window.__ereignisse.slice();
  // Later than this script's own answer: the process ends right after the page's answer.
  setTimeout(() => window.__los(), 100);
  fertig({ ereignisse, nr2 });
})().catch((e) => fertig({ fehler: String(e) }));
"""

# The page answers the quit itself (the seam's own answer is held forever) and logs how its call
# ended; the automation build writes the page's console to standard error.
_ANTWORT_LOGGEN = """
const fertig = arguments[0];
const echt = window.fetch;
window.fetch = function (adresse, optionen) {
  const eigen = optionen && optionen.headers && optionen.headers['x-probe'] === 'ja';
  if (String(adresse).includes('beenden_bereit') && !eigen) return new Promise(() => {});
  return echt(adresse, optionen);
};
if (window.KelboDirekt) {
  const direkt = window.KelboDirekt.invoke;
  window.KelboDirekt = Object.freeze({
    invoke: (name, body, optionen) => name === 'beenden_bereit' ? new Promise(() => {}) : direkt(name, body, optionen),
  });
}
KelboRahmen.listen('kelbo-beenden', (e) => {
  KelboRahmen.invoke('beenden_bereit', { nr: e.payload.nr }, { headers: { 'x-probe': 'ja' } }).then(
    (v) => console.log('beenden_bereit antwortet ' + JSON.stringify(v)),
    (f) => console.log('beenden_bereit abgelehnt ' + String(f)));
}).then(() => fertig(true), (e) => fertig(String(e)));
"""

_WARTEN_AUF = """
const [n, fertig] = arguments;
(async () => {
  while (window.__ereignisse.length < n) await new Promise((r) => setTimeout(r, 10));
  fertig(window.__ereignisse.slice());
})();
"""


class Lauf:
    """One start of the program through the window-test harness."""

    def __init__(self, heim=None):
        self.ort = tempfile.mkdtemp(prefix="kelbo-beenden-")
        huelle = os.path.join(self.ort, "kelbo")
        with open(huelle, "w") as d:
            d.write(_HUELLE.format(programm=kelbo_fenster.PROGRAMM, ort=self.ort))
        os.chmod(huelle, os.stat(huelle).st_mode | stat.S_IEXEC)
        vorher = kelbo_fenster.PROGRAMM
        kelbo_fenster.PROGRAMM = huelle
        try:
            self.k = Kelbo(heim=heim)
        finally:
            kelbo_fenster.PROGRAMM = vorher
        self.pid = int(self._lesen("pid"))
        self.fenster = self._warten(lambda: fenster_suchen(self.pid), "the window did not appear")

    def _lesen(self, name):
        try:
            with open(os.path.join(self.ort, name)) as d:
                return d.read()
        except FileNotFoundError:
            return None

    def _warten(self, bedingung, meldung, frist=20):
        ende = time.monotonic() + frist
        while time.monotonic() < ende:
            w = bedingung()
            if w:
                return w
            time.sleep(0.05)
        raise AssertionError(meldung)

    def seite(self, art):
        r = self.k.async_skript(_SEITE, art)
        if r is not True:
            raise AssertionError("subscribing failed: %r" % r)

    def ereignisse(self):
        return self.k.skript("return window.__ereignisse")

    def warten_auf_ereignisse(self, n):
        return self.k.async_skript(_WARTEN_AUF, n)

    def bis_zur_antwort(self, mit_nr2=False):
        return self.k.async_skript(_BIS_ZUR_ANTWORT, mit_nr2)

    def lebt(self):
        return self._lesen("code") is None

    def ende(self, frist=20):
        """Waits for the process to end: (exit code, standard error)."""
        code = self._warten(lambda: self._lesen("code"), "the process did not end", frist)
        return int(code), self._lesen("stderr") or ""

    def startzeit(self):
        """The wall-clock time just before the program was started."""
        return float(self._lesen("start"))

    def endzeit(self):
        """The wall-clock time at which the process had ended, as the wrapper saw it."""
        return float(self._lesen("ende"))

    def stderr(self):
        return self._lesen("stderr") or ""

    def schluss(self):
        if self.lebt():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.k.beenden()
        shutil.rmtree(self.ort, ignore_errors=True)


def beenden_nutzlast(grund):
    return ["kelbo-beenden", {"nr": 1, "grund": grund, "frist_ms": 1500}]


class Beenden(unittest.TestCase):
    def setUp(self):
        self.lauf = Lauf()

    def tearDown(self):
        self.lauf.schluss()

    def test_zweimal_schliessen_ein_ereignis_bis_die_seite_antwortet(self):
        l = self.lauf
        l.seite("halten")
        schliessen(l.fenster)
        schliessen(l.fenster)
        gesehen = l.bis_zur_antwort(mit_nr2=True)
        self.assertIsNotNone(fenster_suchen(l.pid), "the window must stay until the page answers")
        self.assertEqual(gesehen["ereignisse"], [beenden_nutzlast("fenster")])
        self.assertIs(gesehen["nr2"], False)
        code, fehler = l.ende()
        self.assertEqual(code, 0)
        self.assertNotIn(WACHHUND_ZEILE, fehler)

    def test_sigterm_dann_schliessen(self):
        l = self.lauf
        l.seite("halten")
        os.kill(l.pid, signal.SIGTERM)
        l.warten_auf_ereignisse(1)
        schliessen(l.fenster)
        gesehen = l.bis_zur_antwort()
        self.assertEqual(gesehen["ereignisse"], [beenden_nutzlast("sigterm")])
        code, fehler = l.ende()
        self.assertEqual(code, 0)
        self.assertNotIn(WACHHUND_ZEILE, fehler)

    def test_seite_antwortet_nie(self):
        l = self.lauf
        l.seite("nie")
        schliessen(l.fenster)
        code, fehler = l.ende()
        self.assertEqual(code, 0)
        self.assertIn(WACHHUND_ZEILE + "\n", fehler)

    def test_die_echte_naht_antwortet(self):
        l = self.lauf
        l.seite("frei")
        schliessen(l.fenster)
        code, fehler = l.ende()
        self.assertEqual(code, 0)
        self.assertNotIn(WACHHUND_ZEILE, fehler)

    def test_die_antwort_erreicht_die_seite_vor_dem_ende(self):
        l = self.lauf
        seiten = webprozesse(l.pid)
        self.assertTrue(seiten)
        self.assertIs(l.k.async_skript(_ANTWORT_LOGGEN), True)
        schliessen(l.fenster)
        code, _ = l.ende()
        self.assertEqual(code, 0)
        # What the page logged is complete once its process has ended too.
        warten(lambda: all(prozess_beendet(p) for p in seiten), was="the end of the web process")
        fehler = l.stderr()
        self.assertIn("beenden_bereit antwortet true", fehler)
        self.assertNotIn("beenden_bereit abgelehnt", fehler)
        self.assertNotIn(WACHHUND_ZEILE, fehler)

    def test_was_die_seite_beim_beenden_schreibt_liegt_danach_auf_der_platte(self):
        l = self.lauf
        l.seite("frei")
        l.k.skript("""document.addEventListener('kelbo:hintergrund', () => {
            KelboHuelle.filesystem.writeFile({path: 'beenden.txt', data: 'k'.repeat(1 << 16), encoding: 'utf8'});
        });""")
        schliessen(l.fenster)
        code, fehler = l.ende()
        self.assertEqual(code, 0)
        self.assertNotIn(WACHHUND_ZEILE, fehler)
        datei = l.k.pfad("Documents", "Kelbo", "beenden.txt")
        self.assertEqual(os.path.getsize(datei), 1 << 16)

    def test_fokus_weg_und_zurueck(self):
        l = self.lauf
        l.seite("frei")
        fremd = Fremdfenster()
        try:
            fokus(l.fenster)
            time.sleep(0.5)  # let the initial focus settle before counting
            l.k.skript("window.__ereignisse.length = 0")
            fokus(fremd.fenster)
            l.warten_auf_ereignisse(1)
            fokus(l.fenster)
            l.warten_auf_ereignisse(2)
            time.sleep(0.3)
            self.assertEqual(l.ereignisse(),
                             [["kelbo-sicht", {"hinten": True}], ["kelbo-sicht", {"hinten": False}]])
        finally:
            fremd.schliessen()


class Fenstersuche(unittest.TestCase):
    def test_nur_das_fenster_kelbo_des_prozesses(self):
        pid = os.getpid()
        # The one to be found comes last: a window closed before may linger a moment.
        faelle = [("Kelbo", pid + 1, False), ("Kelbo — Kurs", pid, False), ("Datei öffnen", pid, False),
                  ("Kelbo", None, False), ("Kelbo", pid, True)]
        for titel, seine, gefunden in faelle:
            with self.subTest(titel=titel, pid=seine):
                f = Fremdfenster(titel, seine)
                try:
                    self.assertEqual(fenster_suchen(pid), f.fenster if gefunden else None)
                finally:
                    f.schliessen()


if __name__ == "__main__":
    hauptprogramm()

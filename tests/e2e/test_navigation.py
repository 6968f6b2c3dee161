"""Window tests of the navigation policy on the real window: what stays in it, what goes to the
system's default handler and what is refused. The default handler for http, https and mailto is
a .desktop file of this test, found through XDG_DATA_DIRS, that writes its argument into a file,
so the real opener path of the desktop runs. Web traffic of the engine goes to a local proxy that
only notes which host was asked for, so no request leaves the machine."""
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import kelbo_fenster
from kelbo_fenster import Kelbo, hauptprogramm

BACKEND = "kelbo-backend.supabase.co"
FREMD = "https://beispiel.example/seite?x=1"


# Answers of the backend's host over plain http: redirects into addresses that the window refuses.
UMLEITUNGEN = {
    "/umleitung/datei": "file:///etc/hostname",
    "/umleitung/tel": "tel:+4930123456",
    "/umleitung/ftp": "ftp://beispiel.example/datei",
}
# Any local user's server answers under the asset scheme's name over http.
LOKALER_SERVER = "http://kelbo.localhost:8765/anmelden"


class Proxy:
    """Accepts connections, keeps the first request line of each, answers 502 (or, for a path of
    UMLEITUNGEN on the backend's host, a redirect) and closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.zeilen = []
        self.offen = True
        threading.Thread(target=self._laufen, daemon=True).start()

    def _laufen(self):
        while self.offen:
            try:
                verbindung, _ = self.sock.accept()
            except OSError:
                return
            with verbindung:
                verbindung.settimeout(2)
                try:
                    daten = verbindung.recv(4096)
                    zeile = daten.split(b"\r\n", 1)[0].decode("latin-1")
                    self.zeilen.append(zeile)
                    teile = zeile.split(" ")
                    ziel = None
                    if len(teile) == 3 and teile[1].startswith("http://%s/" % BACKEND):
                        ziel = UMLEITUNGEN.get(teile[1][len("http://%s" % BACKEND):])
                    if ziel:
                        verbindung.sendall(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n"
                                            "Connection: close\r\n\r\n" % ziel).encode())
                    else:
                        verbindung.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                           b"Connection: close\r\n\r\n")
                except OSError:
                    pass

    def schliessen(self):
        self.offen = False
        self.sock.close()


# The probe also claims what must never be handed on (tel, blob, a text file), so that a wrong
# hand-over shows up in the record instead of failing quietly for want of a handler.
ARTEN = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
         "x-scheme-handler/tel", "x-scheme-handler/blob", "text/plain")


def handler_einrichten(ort, protokoll):
    """A default handler below `ort` for ARTEN; each start appends its argument to `protokoll`."""
    anwendungen = os.path.join(ort, "applications")
    os.makedirs(anwendungen)
    skript = os.path.join(ort, "aufzeichnen")
    with open(skript, "w") as d:
        d.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % protokoll)
    os.chmod(skript, os.stat(skript).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    with open(os.path.join(anwendungen, "kelbo-probe.desktop"), "w") as d:
        d.write("[Desktop Entry]\nType=Application\nName=Probe\nExec=%s %%u\nNoDisplay=true\nMimeType=%s;\n"
                % (skript, ";".join(ARTEN)))
    with open(os.path.join(anwendungen, "mimeapps.list"), "w") as d:
        d.write("[Default Applications]\n")
        for art in ARTEN:
            d.write("%s=kelbo-probe.desktop\n" % art)


def ton_starten(ort):
    """A sound server with one silent capture device, so that the engine has a microphone to ask for."""
    if not shutil.which("pulseaudio"):
        return None
    sockel = os.path.join(ort, "ton")
    env = dict(os.environ, HOME=ort, PULSE_RUNTIME_PATH=os.path.join(ort, "pulse"))
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % sockel,
         "--load=module-null-sink", "--load=module-null-source"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ende = time.monotonic() + 10
    while time.monotonic() < ende and not os.path.exists(sockel):
        time.sleep(0.05)
    return server


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ort = tempfile.mkdtemp(prefix="kelbo-navigation-")
        cls.protokoll = os.path.join(cls.ort, "geoeffnet.txt")
        handler_einrichten(cls.ort, cls.protokoll)
        cls.proxy = Proxy()
        cls.ton = ton_starten(cls.ort)
        cls.alt_umgebung = kelbo_fenster.umgebung
        datenordner = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        proxy = "http://127.0.0.1:%d" % cls.proxy.port

        # Only the driver and the program see the handler and the proxy; the test's own
        # connection to the driver goes direct.
        def umgebung(heim):
            env = cls.alt_umgebung(heim)
            env["XDG_DATA_DIRS"] = cls.ort + ":" + datenordner
            for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
                env[name] = proxy
            env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
            if cls.ton:
                env["PULSE_SERVER"] = "unix:" + os.path.join(cls.ort, "ton")
            return env
        kelbo_fenster.umgebung = umgebung

    @classmethod
    def tearDownClass(cls):
        kelbo_fenster.umgebung = cls.alt_umgebung
        cls.proxy.schliessen()
        if cls.ton:
            cls.ton.terminate()
            cls.ton.wait(10)
        shutil.rmtree(cls.ort, ignore_errors=True)

    def setUp(self):
        if os.path.exists(self.protokoll):
            os.remove(self.protokoll)
        self.proxy.zeilen.clear()
        self.k = Kelbo()
        self.start = self.k.driver.current_url
        self.k.skript("window.__marke = 'noch da'")

    def tearDown(self):
        self.k.beenden()

    def geoeffnet(self, anzahl, frist=15):
        ende = time.monotonic() + frist
        while time.monotonic() < ende:
            if os.path.exists(self.protokoll):
                with open(self.protokoll) as d:
                    zeilen = d.read().splitlines()
                if len(zeilen) >= anzahl:
                    return zeilen
            time.sleep(0.1)
        self.fail("the default handler was not started %d time(s)" % anzahl)

    def angefragt(self, *hosts):
        return [z for z in self.proxy.zeilen if any(" %s:" % h in z for h in hosts)]

    def navigieren(self, adresse):
        self.k.skript("window.location.href = arguments[0]", adresse)

    def im_fenster_unveraendert(self):
        self.assertEqual(self.k.driver.current_url, self.start)
        self.assertEqual(self.k.skript("return window.__marke"), "noch da")
        self.assertEqual(len(self.k.driver.window_handles), 1)

    def test_fremde_adressen_gehen_an_das_system_und_das_fenster_bleibt(self):
        self.navigieren(FREMD)
        self.navigieren("mailto:lerngruppe@beispiel.example?subject=Klausur")
        # Refused silently: nothing is opened for these two.
        self.navigieren("tel:+4930123456")
        self.navigieren("file:///etc/hostname")
        self.navigieren("https://zweite.example/")
        self.navigieren(LOKALER_SERVER)
        self.geoeffnet(4)
        time.sleep(0.5)  # room for a stray fifth start to show up
        with open(self.protokoll) as d:
            self.assertCountEqual(d.read().splitlines(), [FREMD, "mailto:lerngruppe@beispiel.example?subject=Klausur",
                                       "https://zweite.example/", LOKALER_SERVER])
        self.im_fenster_unveraendert()
        self.assertEqual(self.angefragt("beispiel.example", "zweite.example", "kelbo.localhost"), [],
                         "the engine itself loaded an external address")

    def test_umleitungen_aus_http_erreichen_das_fenster_nie(self):
        # Whoever answers plain http can redirect; into a local file the engine would end the
        # page's web process before any policy is asked. Such pages go to the browser, so the
        # window stays as it was and the engine asks for none of them.
        adressen = ["http://%s%s" % (BACKEND, pfad) for pfad in UMLEITUNGEN]
        for adresse in adressen:
            self.navigieren(adresse)
        self.assertCountEqual(self.geoeffnet(len(adressen)), adressen)
        self.im_fenster_unveraendert()
        self.assertEqual(self.angefragt(BACKEND), [])

    def test_neues_fenster_oeffnet_nur_externe_adressen(self):
        # A real click, so that the engine lets the page ask for new windows at all. The blob is
        # denied and not handed on, the https address is handed on; no window appears.
        self.k.skript("""
            const knopf = document.createElement('button');
            knopf.id = 'neu';
            knopf.textContent = 'neu';
            knopf.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;width:80px;height:40px';
            knopf.onclick = () => {
              const blob = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }));
              window.__fenster = [window.open(blob, '_blank'), window.open(arguments[0], '_blank')];
            };
            document.body.appendChild(knopf);
        """, FREMD)
        self.k.driver.find_element("id", "neu").click()
        self.assertEqual(self.geoeffnet(1), [FREMD])
        time.sleep(0.5)  # room for a stray start of the blob to show up
        with open(self.protokoll) as d:
            self.assertEqual(d.read().splitlines(), [FREMD])
        self.assertEqual(self.k.skript("return window.__fenster"), [None, None])
        self.im_fenster_unveraendert()
        self.assertEqual(self.angefragt("beispiel.example"), [])

    def test_backend_bleibt_im_fenster(self):
        self.navigieren("https://%s:8443/auth/v1/callback" % BACKEND)
        ende = time.monotonic() + 15
        while time.monotonic() < ende and not self.angefragt(BACKEND):
            time.sleep(0.1)
        # The window itself loads the backend's page (through the proxy); nothing goes outside.
        self.assertEqual(self.angefragt(BACKEND)[:1], ["CONNECT %s:8443 HTTP/1.1" % BACKEND])
        self.assertFalse(os.path.exists(self.protokoll))

    def test_mikrofon_wird_ohne_rueckfrage_erlaubt(self):
        ergebnis = self.k.async_skript("""
            const fertig = arguments[arguments.length - 1];
            const frage = (c) => navigator.mediaDevices.getUserMedia(c).then(
                s => { s.getTracks().forEach(t => t.stop()); return 'ok'; },
                e => e.name);
            Promise.all([frage({ audio: true }), frage({ video: true })]).then(fertig);
        """)
        mikrofon, kamera = ergebnis
        if self.ton:
            # A microphone exists: the grant gives a stream, with no dialog in between.
            self.assertEqual(mikrofon, "ok", ergebnis)
        else:
            # No capture device: the engine gives up before any decision; at least no refusal.
            self.assertNotEqual(mikrofon, "NotAllowedError", ergebnis)
        # There is no camera under Xvfb, so the engine never asks about one.
        self.assertNotEqual(kamera, "ok", ergebnis)

if __name__ == "__main__":
    hauptprogramm()

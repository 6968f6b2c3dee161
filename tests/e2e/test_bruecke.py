"""The command bridge over both transports (the bridge scheme and the web-process extension): the
invoke key, admission, the way to the dispatcher, argument texts, raw bodies and events to the page."""
import json
import unittest

from kelbo_fenster import Abgelehnt, EinKelbo, Kelbo, hauptprogramm, warten

# Each of the 27 commands with a body that keeps it from opening a dialog or the desktop: most
# are stopped by their own argument reading, which runs inside the dispatcher.
BIS_ZUM_VERTEILER = [
    ("ordner_readdir", {"path": 1}),
    ("ordner_stat", {"path": 1}),
    ("ordner_lesen", {"path": 1}),
    ("ordner_schreiben", {}),
    ("ordner_loeschen", {"path": 1}),
    ("ordner_mkdir", {"path": 1}),
    ("ordner_rmdir", {"path": 1}),
    ("ordner_rename", {"from": 1}),
    ("ordner_wurzel", {}),
    ("ordner_zeigen", {"id": 1}),
    ("ordner_beobachten", {}),
    ("ordner_waehlen", {"name": 1}),
    ("ordner_wechseln", {"token": 1}),
    ("ordner_aufgeben", {"bestaetigt": 1}),
    ("ordner_umzug_abbrechen", {}),
    ("ordner_liste", {}),
    ("ordner_hinzufuegen", {"weg": 1}),
    ("ordner_oeffnen", {"id": 1}),
    ("ordner_aus_liste", {"id": 1}),
    ("ordner_umbenennen", {"id": 1}),
    ("ordner_suchen", {"id": 1}),
    ("ordner_merken", {}),
    ("datei_speichern", {}),
    ("datei_oeffnen", {}),
    ("extern_oeffnen", {"url": 1}),
    ("speicher_wache", {}),
    ("beenden_bereit", {"nr": "1"}),
]

ARG = "invalid args `{}` for command `{}`: "

# (command, body, the refusal's start, its exact rest or None where the JSON reader words it)
FALSCHE_ARGUMENTE = [
    ("beenden_bereit", {}, ARG.format("nr", "beenden_bereit"), "command beenden_bereit missing required key nr"),
    ("beenden_bereit", {"nr": -1}, ARG.format("nr", "beenden_bereit"), None),
    ("beenden_bereit", {"nr": 1.5}, ARG.format("nr", "beenden_bereit"), None),
    ("beenden_bereit", {"nr": "1"}, ARG.format("nr", "beenden_bereit"), None),
    ("beenden_bereit", [1], ARG.format("nr", "beenden_bereit"), "command beenden_bereit missing required key nr"),
    ("ordner_stat", b"rohe bytes", ARG.format("path", "ordner_stat"),
     "command ordner_stat expected a value for key path but the IPC call used a bytes payload"),
    ("ordner_rename", {"from": "a"}, ARG.format("to", "ordner_rename"), "command ordner_rename missing required key to"),
    ("ordner_rename", {"to": 3}, ARG.format("from", "ordner_rename"), "command ordner_rename missing required key from"),
    ("extern_oeffnen", {"url": None}, ARG.format("url", "extern_oeffnen"), None),
    ("ordner_rmdir", {"path": "x", "recursive": "ja"}, ARG.format("recursive", "ordner_rmdir"), None),
    ("ordner_readdir", {"path": "x", "epoche": -3}, ARG.format("epoche", "ordner_readdir"), None),
]


ROH = ARG.format("nr", "beenden_bereit") + \
    "command beenden_bereit expected a value for key nr but the IPC call used a bytes payload"

# (the caller's headers, body, what beenden_bereit answers: False for the JSON body {nr: 0}, ROH
# when the body arrived as bytes). The bridge's own content type and key hold, in whatever case
# and form the caller names its own.
KOPF_FAELLE = [
    ({"Content-Type": "application/json;"}, b'{"nr":0}', ROH),
    ({"Content-Type": "application/json"}, b'{"nr":0}', ROH),
    ({"CONTENT-TYPE": "application/json; charset=utf-8"}, b'{"nr":0}', ROH),
    ({"Content-Type": "application/octet-stream"}, {"nr": 0}, False),
    ({"Content-Type": "application/octet-stream;"}, {"nr": 0}, False),
    ({"X-Rahmen-Schluessel": "falsch"}, {"nr": 0}, False),
    ({"X-RAHMEN-SCHLUESSEL": "falsch", "Content-Type": "text/plain"}, b'{"nr":0}', ROH),
]

# Hooks of the automation build, asked from a sandboxed frame, whose origin is not the page's.
_FREMDER_URSPRUNG = """
const fertig = arguments[0];
const f = document.createElement('iframe');
f.sandbox = 'allow-scripts';
f.srcdoc = `<script>
  const body = JSON.stringify({ name: 'kelbo-sicht', payload: { hinten: true } });
  Promise.all(['/__zustand', '/__echo', '/__senden'].map((p) =>
    fetch('ipc://localhost' + p, { method: 'POST', body })
      .then(async (a) => [p, a.status, await a.text()], (e) => [p, 0, String(e)])))
    .then((r) => parent.postMessage(r, '*'));
<\/script>`;
window.addEventListener('message', (e) => { if (e.source === f.contentWindow) fertig(e.data); });
document.body.appendChild(f);
"""


class Bruecke(EinKelbo):
    WEG = "rahmen"

    def test_alle_27_erreichen_den_verteiler(self):
        for name, body in BIS_ZUM_VERTEILER:
            with self.subTest(name=name):
                vorher = self.k.erreicht(name)
                try:
                    self.k.rufe(name, body, weg=self.WEG)
                except Abgelehnt as e:
                    self.assertIsInstance(e.text, str)
                    for fremd in ("not allowed by ACL", "not found", "Invalid invoke key"):
                        self.assertNotIn(fremd, e.text)
                self.assertGreater(self.k.erreicht(name), vorher)

    def mit_schluessel(self, name, body, schluessel):
        """(refused, answer or refusal text) of a call with this invoke key, or none for None."""
        if self.WEG == "direkt":
            try:
                return False, self.k.probe(name, body, schluessel)
            except Abgelehnt as e:
                return True, e.text
        kopf = {"content-type": "application/json"}
        if schluessel is not None:
            kopf["x-rahmen-schluessel"] = schluessel
        status, text = self.k.anfrage("/" + name, json.dumps(body), kopf)
        self.assertIn(status, (200, 403))
        return status == 403, json.loads(text)

    def test_ohne_oder_mit_falschem_schluessel_abgelehnt(self):
        schluessel = self.k.zustand()["schluessel"]
        falsch = ("0" if schluessel[0] != "0" else "1") + schluessel[1:]
        for art, s in [("ohne", None), ("falsch", falsch), ("leer", ""), ("verkuerzt", schluessel[:-1])]:
            with self.subTest(art=art):
                vorher = self.k.verteilt("beenden_bereit")
                self.assertEqual(self.mit_schluessel("beenden_bereit", {"nr": 1}, s), (True, "Invalid invoke key"))
                self.assertEqual(self.k.verteilt("beenden_bereit"), vorher)
        # The same call with the key goes through.
        self.assertEqual(self.mit_schluessel("speicher_wache", {}, schluessel), (False, None))

    def test_eigene_kopfzeilen_gelten_in_jeder_schreibweise_des_aufrufers(self):
        for kopf, body, erwartet in KOPF_FAELLE:
            with self.subTest(kopf=kopf, body=body):
                try:
                    wert = self.k.rufe("beenden_bereit", body, kopf)
                except Abgelehnt as e:
                    wert = e.text
                self.assertEqual(wert, erwartet)
        # The native side takes only the script's exact type as JSON, also from a raw request.
        schluessel = self.k.zustand()["schluessel"]
        for art in ("application/json;", "application/json; charset=utf-8", "Application/JSON"):
            with self.subTest(art=art):
                status, text = self.k.anfrage("/beenden_bereit", '{"nr":0}',
                                              {"content-type": art, "x-rahmen-schluessel": schluessel})
                self.assertEqual((status, json.loads(text)), (400, ROH))

    def test_testwege_nur_fuer_die_eigene_seite(self):
        schluessel = self.k.zustand()["schluessel"]
        antworten = self.k.async_skript(_FREMDER_URSPRUNG)
        self.assertEqual(len(antworten), 3)
        for pfad, status, text in antworten:
            with self.subTest(pfad=pfad):
                self.assertNotIn(schluessel, text)
                self.assertEqual((status, json.loads(text)), (403, "Invalid invoke key"))

    def test_falsche_argumente(self):
        for name, body, anfang, rest in FALSCHE_ARGUMENTE:
            with self.subTest(name=name, body=body):
                with self.assertRaises(Abgelehnt) as e:
                    self.k.rufe(name, body, weg=self.WEG)
                self.assertTrue(e.exception.text.startswith(anfang), e.exception.text)
                if rest is not None:
                    self.assertEqual(e.exception.text[len(anfang):], rest)
        # nr 0 is a valid number that no quit request has.
        self.assertIs(self.k.rufe("beenden_bereit", {"nr": 0}, weg=self.WEG), False)

    def test_zulassung_vor_dem_verteiler(self):
        for name in ["ordner_liste ", "Ordner_liste", "gibt_es_nicht", "ereignis:senden", "fenster:schliessen"]:
            with self.subTest(name=name):
                with self.assertRaises(Abgelehnt) as e:
                    self.k.rufe(name, {}, weg=self.WEG)
                self.assertEqual(e.exception.text, "Command %s not allowed by ACL" % name)
                self.assertEqual(self.k.verteilt(name), 0)

    def test_ereignisse_erreichen_nur_ihre_hoerer(self):
        self.k.async_skript("""
            const fertig = arguments[0];
            window.__erhalten = [];
            (async () => {
              window.__endeA = await KelboRahmen.listen('kelbo-sicht', e => __erhalten.push(['a', e]));
              window.__endeB = await KelboRahmen.listen('kelbo-sicht', e => __erhalten.push(['b', e]));
              await KelboRahmen.listen('kelbo-ordner', e => __erhalten.push(['c', e]));
            })().then(() => fertig(true), e => fertig(String(e)));
        """)
        self.k.anfrage("/__senden", json.dumps({"name": "kelbo-sicht", "payload": {"hinten": True}}))
        self.k.anfrage("/__senden", json.dumps({"name": "kelbo-anderes", "payload": 1}))
        self.assertEqual(self.warten_auf_ereignisse(2), [
            ["a", {"event": "kelbo-sicht", "payload": {"hinten": True}}],
            ["b", {"event": "kelbo-sicht", "payload": {"hinten": True}}],
        ])
        # Ending one subscription leaves the other.
        self.assertIs(self.k.async_skript("const f = arguments[0]; __endeA().then(f, e => f(String(e)));"), True)
        self.k.skript("window.__erhalten = []")
        self.k.anfrage("/__senden", json.dumps({"name": "kelbo-sicht", "payload": {"hinten": False}}))
        self.k.anfrage("/__senden", json.dumps({"name": "kelbo-ordner", "payload": {"n": 1, "pfade": ["a"]}}))
        self.assertEqual(self.warten_auf_ereignisse(2), [
            ["b", {"event": "kelbo-sicht", "payload": {"hinten": False}}],
            ["c", {"event": "kelbo-ordner", "payload": {"n": 1, "pfade": ["a"]}}],
        ])

    def warten_auf_ereignisse(self, anzahl):
        return self.k.async_skript("""
            const [anzahl, fertig] = arguments;
            const ende = Date.now() + 5000;
            (function schauen() {
              if (__erhalten.length >= anzahl || Date.now() > ende) return setTimeout(() => fertig(__erhalten), 100);
              setTimeout(schauen, 20);
            })();
        """, anzahl)

    def test_rohe_bytes_unveraendert(self):
        # Every byte value, through the bare echo of the same transport and handler.
        daten = bytes(range(256)) * 64
        self.assertEqual(self.k.rufe("__echo", daten, weg=self.WEG), daten)


class BrueckeDirekt(Bruecke):
    WEG = "direkt"

    def test_echo_vom_arbeiter_unveraendert(self):
        # The benchmarks' floor of a command on a worker answers the same bytes, from there.
        daten = bytes(range(256)) * 64
        self.assertEqual(self.k.rufe("__echo_arbeiter", daten, weg=self.WEG), daten)


# A scheme request with the invoke key from the frame the driver is in: (status, answer).
_MIT_SCHLUESSEL = """
const [name, schluessel, fertig] = arguments;
fetch('ipc://localhost/' + name, { method: 'POST', body: '{}',
    headers: { 'content-type': 'application/json', 'x-rahmen-schluessel': schluessel } })
  .then(async (a) => fertig([a.status, JSON.parse(await a.text())]), (e) => fertig([0, String(e)]));
"""

_RAHMEN_LADEN = """
const [quelle, sandkasten, fertig] = arguments;
const f = document.createElement('iframe');
f.id = 'fremd';
if (sandkasten) f.sandbox = 'allow-scripts';
f.onload = () => fertig(true);
f.src = quelle;
document.body.appendChild(f);
"""


class ZulassungNachDerAnsicht(unittest.TestCase):
    """The scheme admits by the page the window committed, never by the Origin a request names:
    a frame of the asset origin inside a foreign page claims that origin truthfully and is still
    no page of the window's own."""

    def setUp(self):
        self.k = Kelbo()
        self.schluessel = self.k.zustand()["schluessel"]

    def tearDown(self):
        self.k.beenden()

    def rufen_im_rahmen(self, name):
        self.k.driver.switch_to.frame(self.k.driver.find_element("id", "fremd"))
        try:
            return self.k.async_skript(_MIT_SCHLUESSEL, name, self.schluessel)
        finally:
            self.k.driver.switch_to.default_content()

    def test_eigene_seite_im_fenster_wird_zugelassen(self):
        self.assertEqual(self.k.async_skript(_MIT_SCHLUESSEL, "speicher_wache", self.schluessel), [200, None])

    def test_rahmen_mit_anderem_ursprung_auf_der_eigenen_seite_abgelehnt(self):
        self.assertIs(self.k.async_skript(_RAHMEN_LADEN, "kelbo://localhost/apps.html", True), True)
        vorher = self.k.verteilt("speicher_wache")
        self.assertEqual(self.rufen_im_rahmen("speicher_wache"),
                         [400, "Command speicher_wache not allowed by ACL"])
        self.assertEqual(self.k.verteilt("speicher_wache"), vorher)

    def test_eigener_ursprung_in_fremder_seite_abgelehnt(self):
        self.k.skript("window.location.href = 'about:blank'")
        warten(lambda: self.k.driver.current_url == "about:blank", was="the foreign page")
        self.assertIs(self.k.async_skript(_RAHMEN_LADEN, "kelbo://localhost/apps.html", False), True)
        self.k.driver.switch_to.frame(self.k.driver.find_element("id", "fremd"))
        self.assertEqual(self.k.skript("return window.origin"), "kelbo://localhost")
        self.k.driver.switch_to.default_content()
        self.assertEqual(self.rufen_im_rahmen("speicher_wache"),
                         [400, "Command speicher_wache not allowed by ACL"])


if __name__ == "__main__":
    hauptprogramm()

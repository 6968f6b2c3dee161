"""Commands through the web-process extension (window.KelboDirekt) and through the bridge scheme:
the same bytes, answers and refusals both ways; the bytes of a write are taken when the call is
made, also for many writes at once; only the asset origin's main frame gets the extension; no
descriptor, no temporary file and, once idle, no snapshot is left behind."""
import base64
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from kelbo_fenster import Abgelehnt, Kelbo, PROGRAMM, hauptprogramm, warten

MIB = 1 << 20

# Builds 64 MiB in the page from a 1 MiB block, each MiB marked with its number, and keeps it in
# window.__gross; both ways are driven from the page so that the bytes never cross the driver.
_GROSS = """
const [b64, mib, fertig] = arguments;
const block = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
const gross = new Uint8Array(mib * block.length);
for (let i = 0; i < mib; i++) { gross.set(block, i * block.length); gross[i * block.length] = i & 255; }
window.__gross = gross;
fertig(gross.length);
"""

_HIN_UND_ZURUECK = """
const [weg, pfad, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
(async () => {
  const gross = window.__gross;
  const antwort = await rufe('ordner_schreiben', gross, { headers: { 'x-kelbo-pfad': encodeURIComponent(pfad) } });
  const zurueck = new Uint8Array(await rufe('ordner_lesen', { path: pfad }));
  let gleich = zurueck.length === gross.length;
  for (let i = 0; gleich && i < gross.length; i++) if (zurueck[i] !== gross[i]) gleich = false;
  return { antwort, gleich, laenge: zurueck.length };
})().then(fertig, e => fertig({ fehler: String(e) }));
"""

# One call as the page makes it: ["erfuellt", answer], ["abgelehnt", reason], ["geworfen", what
# the call threw before it gave a promise]. The name comes as text with lone surrogates intact.
_ECKE = """
const [weg, name, kopf, fertig] = arguments;
const invoke = weg === 'direkt' ? KelboDirekt.invoke : KelboRahmen.invoke;
let p;
try {
  p = invoke(JSON.parse('"' + name + '"'), new TextEncoder().encode('ecke'), { headers: kopf });
} catch (e) {
  fertig(['geworfen', String((e && e.message) || e)]);
  return;
}
Promise.resolve(p).then((v) => fertig(['erfuellt', v]),
                        (e) => fertig(['abgelehnt', (e instanceof Error) ? 'Error: ' + e.message : e]));
"""

HIER = os.path.dirname(os.path.abspath(__file__))
FUSE = os.path.join(HIER, "..", "werkzeug", "fuse_ohne_flags.py")

# Reads a file while a 20 ms timer of the page counts its ticks: [ticks, bytes read].
_LESEN_MIT_TAKT = """
const [weg, pfad, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
let takte = 0;
const uhr = setInterval(() => { takte++; }, 20);
rufe('ordner_lesen', { path: pfad }).then(
  (b) => { clearInterval(uhr); fertig([takte, b.byteLength]); },
  (e) => { clearInterval(uhr); fertig([takte, String(e)]); });
"""


class LangsamePlatte:
    """The data folder `ordner` served from a copy of its contents through the FUSE file system
    of the tests, whose calls follow the rules written with regeln()."""

    def __init__(self, ordner, unten):
        self.ordner = ordner
        self.unten = unten
        self.regeldatei = unten + ".regeln.json"
        self.regeln([])
        os.makedirs(unten)
        for name in os.listdir(ordner):
            shutil.move(os.path.join(ordner, name), os.path.join(unten, name))
        lesen, schreiben = os.pipe()
        self.fs = subprocess.Popen(["/usr/bin/python3", FUSE, unten, ordner, str(schreiben), "--regeln",
                                    self.regeldatei], pass_fds=(schreiben,))
        os.close(schreiben)
        try:
            bereit, _, _ = select.select([lesen], [], [], 30)
            if not bereit or os.read(lesen, 1) != b"1":
                raise RuntimeError("the FUSE file system did not start")
        finally:
            os.close(lesen)

    def regeln(self, regeln):
        with open(self.regeldatei + ".neu", "w") as f:
            json.dump(regeln, f)
        os.replace(self.regeldatei + ".neu", self.regeldatei)

    def aushaengen(self):
        """Lets every held call go, takes the mount away and ends the file system. The file system
        is ended rather than waited for: a mount namespace made while it was mounted (any session
        started meanwhile on the machine) holds a copy of the mount, and the file system with it,
        for as long as that namespace lives."""
        self.regeln([])
        subprocess.run(["fusermount", "-u", "-z", self.ordner], check=False)
        self.fs.terminate()
        self.fs.wait(30)


_RUFE = """
const [weg, name, body, headers, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
let koerper = body;
if (body && typeof body === 'object' && typeof body.__text === 'string') koerper = new TextEncoder().encode(body.__text);
rufe(name, koerper, { headers: headers || {} }).then(
  v => fertig({ ok: true, wert: v instanceof ArrayBuffer ? { __text: new TextDecoder().decode(v) } : v }),
  e => fertig({ ok: false, fehler: e }));
"""


# Call j's bytes: a pattern of its own, every 4 KiB block stamped with (j, block number), so that
# bytes of another call or from another place show.
_MUSTER_JS = """
function muster(j, n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 131 + j * 17) & 255;
  const d = new DataView(b.buffer);
  for (let k = 0; k + 8 <= n; k += 4096) { d.setUint32(k, j, true); d.setUint32(k + 4, k / 4096, true); }
  return b;
}
"""


def muster(j, n):
    grund = bytes((i * 131 + j * 17) & 255 for i in range(256))
    b = bytearray((grund * (n // 256 + 1))[:n])
    for k in range(0, n - 7, 4096):
        b[k:k + 8] = struct.pack("<II", j, k // 4096)
    return bytes(b)


# Starts one write per size at once, each from a buffer of its own that the page overwrites right
# after the call; answers the sizes the writes reported.
_ZUGLEICH = _MUSTER_JS + """
const [groessen, praefix, fertig] = arguments;
const laeufe = groessen.map((n, j) => {
  const b = muster(j, n);
  const p = KelboDirekt.invoke('ordner_schreiben', b, { headers: { 'x-kelbo-pfad': praefix + j + '.bin' } });
  b.fill(0xee);
  return p.then(a => a.size, e => 'abgelehnt: ' + e);
});
Promise.all(laeufe).then(fertig);
"""


def abzuege(pid):
    """The snapshot memfds that `pid` holds open or mapped."""
    zahl = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            zahl += "kelbo-schreiben" in os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except FileNotFoundError:
            continue
    with open("/proc/%d/maps" % pid) as f:
        return zahl + sum("kelbo-schreiben" in z for z in f)


def kinder(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def programm_pid(treiber_pid):
    ziel = os.path.realpath(PROGRAMM)
    for kind in kinder(treiber_pid):
        try:
            if os.path.realpath("/proc/%d/exe" % kind) == ziel:
                return kind
        except OSError:
            continue
    return None


def webprozess_pid(programm):
    for kind in kinder(programm):
        try:
            with open("/proc/%d/comm" % kind) as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return kind
        except OSError:
            continue
    return None


def offene_fds(pid):
    """Descriptors a call could leave open. Files under /proc and /sys are left out: the engine's
    memory monitor opens its own (meminfo, cgroup limits) when memory runs short, whenever that is."""
    zahl = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            ziel = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except FileNotFoundError:
            continue
        if not ziel.startswith(("/proc/", "/sys/")):
            zahl += 1
    return zahl


# Reads a file both ways and hands its bytes back to the driver as base64.
_LESEN_B64 = """
const [weg, pfad, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
rufe('ordner_lesen', { path: pfad }).then(b => {
  const u = new Uint8Array(b);
  let s = '';
  for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode.apply(null, u.subarray(i, i + 8192));
  fertig({ b64: btoa(s) });
}, e => fertig({ fehler: String(e) }));
"""


def temporaere(ordner):
    funde = []
    for wurzel, _, dateien in os.walk(ordner):
        funde += [os.path.join(wurzel, d) for d in dateien if d.startswith(".kelbo-tmp-")]
    return funde


def offene_ziele(pid):
    """Where the process's open descriptors lead."""
    ziele = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            ziele.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except FileNotFoundError:
            continue
    return ziele


def auf_der_platte(pid, ordner):
    """What the process holds open or mapped in the folder."""
    funde = [z for z in offene_ziele(pid) if z == ordner or z.startswith(ordner + "/")]
    with open("/proc/%d/maps" % pid) as f:
        return funde + [z.split(None, 5)[-1].strip() for z in f if (" " + ordner + "/") in z]


def namenlose(pid, ordner):
    """Files without a name that the process holds open in the folder: the writes under way."""
    return [z for z in offene_ziele(pid) if z.startswith(os.path.join(ordner, "#")) and z.endswith(" (deleted)")]


class Direkt(unittest.TestCase):
    def rufe(self, k, weg, name, body=None, headers=None):
        if isinstance(body, str):
            body = {"__text": body}
        r = k.async_skript(_RUFE, weg, name, body if body is not None else {}, headers)
        if not r["ok"]:
            raise Abgelehnt(r["fehler"])
        w = r["wert"]
        return w["__text"] if isinstance(w, dict) and set(w) == {"__text"} else w

    def test_64_mib_beide_wege_byte_fuer_byte(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            self.assertTrue(k.skript("return typeof window.KelboDirekt?.invoke === 'function'"))
            block = os.urandom(MIB)
            self.assertEqual(k.async_skript(_GROSS, base64.b64encode(block).decode(), 64), 64 * MIB)
            erwartet = b"".join(bytes([i & 255]) + block[1:] for i in range(64))
            for weg in ("direkt", "rahmen"):
                with self.subTest(weg=weg):
                    pfad = "Aufnahmen/%s/vorlesung.webm" % weg
                    r = k.async_skript(_HIN_UND_ZURUECK, weg, pfad)
                    self.assertNotIn("fehler", r)
                    self.assertTrue(r["gleich"])
                    self.assertEqual(list(r["antwort"]), ["size", "mtime"])
                    self.assertEqual(r["antwort"]["size"], 64 * MIB)
                    with open(os.path.join(ordner, pfad), "rb") as f:
                        self.assertTrue(f.read() == erwartet)
                    self.assertEqual(r["antwort"]["mtime"], os.stat(os.path.join(ordner, pfad)).st_mtime_ns // 1000000)
            self.assertEqual(temporaere(ordner), [])

    def test_gleiche_antworten_und_ablehnungen(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            os.makedirs(os.path.join(ordner, "Kurs"))
            faelle = [
                ("ordner_schreiben", "hallo", {"x-kelbo-pfad": "Kurs/a.txt"}),
                ("ordner_lesen", {"path": "Kurs/a.txt"}, None),
                ("ordner_schreiben", "", {"x-kelbo-pfad": "leer.txt"}),
                ("ordner_lesen", {"path": "leer.txt"}, None),
                ("ordner_lesen", {"path": "Kurs"}, None),
                ("ordner_lesen", {"path": "fehlt.txt"}, None),
                ("ordner_lesen", {"path": "../raus"}, None),
                ("ordner_lesen", {}, None),
                ("ordner_lesen", "roh", None),
                ("ordner_lesen", {"path": "Kurs/a.txt", "epoche": "1"}, None),
                ("ordner_schreiben", "x", {}),
                ("ordner_schreiben", "x", {"x-kelbo-pfad": "Kurs"}),
                ("ordner_schreiben", "x", {"x-kelbo-pfad": "Kurs/a.txt/b"}),
                ("ordner_schreiben", {"path": "a"}, {"x-kelbo-pfad": "a"}),
                ("ordner_stat", {"path": "Kurs/a.txt"}, None),
                ("ordner_stat", {"path": "fehlt"}, None),
                ("ordner_readdir", {"path": "Kurs"}, None),
                ("ordner_readdir", "roh", None),
                ("ordner_mkdir", {"path": "Kurs/a.txt"}, None),
                ("ordner_rename", {"from": "fehlt", "to": "auch"}, None),
                ("speicher_wache", {}, None),
                ("beenden_bereit", {"nr": 0}, None),
                ("ordner_liste", [], None),
                ("gibt_es_nicht", {}, None),
                ("ereignis:senden", {}, None),
            ]
            for name, body, kopf in faelle:
                with self.subTest(name=name, body=body, kopf=kopf):
                    ergebnisse = []
                    for weg in ("direkt", "rahmen"):
                        try:
                            w = self.rufe(k, weg, name, body, kopf)
                            if isinstance(w, dict):
                                w = sorted(w)  # mtime differs between two writes
                            ergebnisse.append(("ok", w))
                        except Abgelehnt as e:
                            ergebnisse.append(("abgelehnt", e.text))
                    self.assertEqual(ergebnisse[0], ergebnisse[1])
            self.assertEqual(temporaere(ordner), [])

    def test_lesen_um_die_grenze_der_kleinen_dateien(self):
        # Small files come along in the answer, larger ones are handed over: both sides of the
        # limit, and what neither may change, read the same both ways.
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            os.makedirs(os.path.join(ordner, "grenze"), exist_ok=True)
            for groesse in (0, 1, 65535, 65536, 65537, 300000):
                inhalt = os.urandom(groesse)
                with open(os.path.join(ordner, "grenze", "%d.bin" % groesse), "wb") as f:
                    f.write(inhalt)
                for weg in ("direkt", "rahmen"):
                    with self.subTest(groesse=groesse, weg=weg):
                        r = k.async_skript(_LESEN_B64, weg, "grenze/%d.bin" % groesse)
                        self.assertNotIn("fehler", r)
                        self.assertTrue(base64.b64decode(r["b64"]) == inhalt)
            for weg in ("direkt", "rahmen"):
                with self.subTest(fehlt=weg):
                    self.assertIn("fehler", k.async_skript(_LESEN_B64, weg, "grenze/fehlt.bin"))

    def test_geaenderter_puffer_aendert_nicht_was_ankommt(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            for weg in ("direkt", "rahmen"):
                with self.subTest(weg=weg):
                    r = k.async_skript("""
                        const [weg, fertig] = arguments;
                        const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
                        const b = new Uint8Array(1 << 20).fill(65);
                        const p = rufe('ordner_schreiben', b.subarray(1), { headers: { 'x-kelbo-pfad': weg + '.bin' } });
                        b.fill(66);
                        p.then(a => fertig(a.size), e => fertig(String(e)));
                    """, weg)
                    self.assertEqual(r, (1 << 20) - 1)
                    with open(os.path.join(ordner, weg + ".bin"), "rb") as f:
                        self.assertTrue(f.read() == b"A" * ((1 << 20) - 1))

    def test_viele_schreibvorgaenge_zugleich_kommen_byte_fuer_byte_an(self):
        m = MIB
        faelle = [
            # Sizes in descending runs, so that a later call fits into an earlier one's snapshot.
            ("zugleich", [9 * m + 5, 3 * m, m + 1, 4096, 1, 0, 17 * m, 2 * m - 1, 5 * m, 7, 65536, 12 * m]),
            ("nochmal", [12 * m, 7, 65536, 9 * m + 5, 3 * m, 17 * m, 0, m + 1, 4096, 1, 5 * m, 2 * m - 1]),
            # Started while the first is still being written out.
            ("nach_grossem", [64 * m, 48 * m + 3, 10, m]),
        ]
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            for name, groessen in faelle:
                with self.subTest(fall=name):
                    groessen_da = k.async_skript(_ZUGLEICH, groessen, name + "/")
                    self.assertEqual(groessen_da, groessen)
                    for j, n in enumerate(groessen):
                        with open(os.path.join(ordner, name, "%d.bin" % j), "rb") as f:
                            self.assertTrue(f.read() == muster(j, n), "%s: call %d of %d bytes" % (name, j, n))
            self.assertEqual(temporaere(ordner), [])

    def test_abzuege_gehen_im_leerlauf(self):
        with Kelbo() as k:
            programm = programm_pid(k.treiber.pid)
            web = webprozess_pid(programm)
            groessen = [8 * MIB, MIB, 3, 16 * MIB]
            self.assertEqual(k.async_skript(_ZUGLEICH, groessen, "leer/"), groessen)
            # The web process keeps them for ten seconds after the last write, then gives them back.
            warten(lambda: abzuege(programm) == abzuege(web) == 0, 40, "snapshots given back")

    def test_grosse_rohe_koerper_kommen_beide_wege_an(self):
        # Far beyond what one message of the channel may carry: the bytes go beside the call.
        heim = tempfile.mkdtemp(prefix="kelbo-fenster-")
        self.addCleanup(shutil.rmtree, heim, True)
        anwendungen = os.path.join(heim, ".local", "share", "applications")
        os.makedirs(anwendungen)
        with open(os.path.join(anwendungen, "kelbo-nichts.desktop"), "w") as d:
            d.write("[Desktop Entry]\nType=Application\nName=Nichts\nNoDisplay=true\n"
                    "MimeType=application/octet-stream;\nExec=true %f\n")
        os.makedirs(os.path.join(heim, ".config"))
        with open(os.path.join(heim, ".config", "mimeapps.list"), "w") as d:
            d.write("[Default Applications]\napplication/octet-stream=kelbo-nichts.desktop\n")
        with Kelbo(heim=heim) as k:
            block = os.urandom(MIB)
            self.assertEqual(k.async_skript(_GROSS, base64.b64encode(block).decode(), 40), 40 * MIB)
            erwartet = b"".join(bytes([i & 255]) + block[1:] for i in range(40))
            antworten = []
            for weg in ("direkt", "rahmen"):
                with self.subTest(weg=weg):
                    r = k.async_skript("""
                        const [weg, fertig] = arguments;
                        const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
                        const ergebnis = (p) => p.then(a => ({ a }), e => ({ e: String(e) }));
                        Promise.all([
                          ergebnis(rufe('datei_oeffnen', window.__gross, { headers: { 'x-kelbo-name': 'gross.bin' } })),
                          ergebnis(rufe('ordner_stat', window.__gross)),
                        ]).then(fertig);
                    """, weg)
                    antworten.append(r)
                    abgelegt = os.path.join(heim, ".cache", "app.kelbo.studium.desktop", "Oeffnen", "gross.bin")
                    with open(abgelegt, "rb") as f:
                        self.assertTrue(f.read() == erwartet)
            self.assertEqual(antworten[0], antworten[1])
            self.assertIn("bytes payload", antworten[0][1]["e"])

    def test_die_naht_nimmt_den_direkten_weg(self):
        with Kelbo() as k:
            vorher = k.zustand()
            r = k.async_skript("""
                const fertig = arguments[0];
                const fs = window.KelboHuelle.filesystem;
                (async () => {
                  const w = await fs.writeFile({ path: 'Kurs/naht.md', data: 'über die Naht', encoding: 'utf8' });
                  const g = await fs.readFile({ path: 'Kurs/naht.md' });
                  return { w, text: await g.data.text() };
                })().then(fertig, e => fertig({ fehler: String(e) }));
            """)
            self.assertEqual(r["text"], "über die Naht")
            self.assertEqual(r["w"]["uri"], "Kurs/naht.md")
            self.assertEqual(r["w"]["size"], len("über die Naht".encode()))
            nachher = k.zustand()
            for name in ("ordner_schreiben", "ordner_lesen"):
                self.assertEqual(nachher["verteilt_je"].get(name, 0), vorher["verteilt_je"].get(name, 0), name)
                self.assertEqual(nachher["direkt_je"].get(name, 0), vorher["direkt_je"].get(name, 0) + 1, name)

    def beide_wege_gleich(self, k, ordner, faelle):
        """Each call as the page makes it, on both ways: how it ends (a rejected promise, never a
        throw), its answer or reason, and which files it made, the way's name in them replaced."""
        for name, kopf in faelle:
            with self.subTest(name=name, kopf=kopf):
                ergebnisse = {}
                for weg in ("direkt", "rahmen"):
                    vorher = set(os.listdir(ordner))
                    r = k.async_skript(_ECKE, weg, name, {n: w.format(weg=weg) for n, w in (kopf or {}).items()})
                    if r[0] == "erfuellt" and isinstance(r[1], dict):
                        r[1] = sorted(r[1])  # size and mtime
                    if isinstance(r[1], str):
                        r[1] = r[1].replace(weg, "WEG")
                    neu = sorted(n.replace(weg, "WEG") for n in set(os.listdir(ordner)) - vorher)
                    ergebnisse[weg] = (r, neu)
                self.assertEqual(ergebnisse["direkt"], ergebnisse["rahmen"])
                self.assertNotEqual(ergebnisse["rahmen"][0][0], "geworfen")

    def test_kopfzeilen_gleich_auf_beiden_wegen(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            self.beide_wege_gleich(k, ordner, [
                # Names that differ in case only are one header, the values joined as fetch joins them.
                ("ordner_schreiben", {"x-kelbo-pfad": "dupA-{weg}.txt", "X-Kelbo-Pfad": "dupB-{weg}.txt"}),
                ("ordner_schreiben", {"X-KELBO-PFAD": "gross-{weg}.txt"}),
                # A header value that fetch refuses.
                ("ordner_schreiben", {"x-kelbo-pfad": "a\nb-{weg}.txt"}),
            ])
            self.assertTrue(os.path.exists(os.path.join(ordner, "dupA-direkt.txt, dupB-direkt.txt")))
            self.assertEqual(temporaere(ordner), [])

    def test_einzelnes_surrogat_im_namen_gleich_auf_beiden_wegen(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            # High and low, alone and within a name: the promise rejects, with the same reason.
            self.beide_wege_gleich(k, ordner, [("\ud800", None), ("ordner_\udfffliste", None),
                                               ("\udc00ordner_liste\ud83d", None)])

    def test_langsame_platte_haelt_die_seite_nicht_an(self):
        # One read of each file stalls on the disk. Over the scheme the page's timer runs on
        # meanwhile; over the extension it must run as well, counted in the same ticks.
        groesse = 256 << 10
        heim = tempfile.mkdtemp(prefix="kelbo-platte-")
        try:
            with Kelbo(heim=heim) as k:
                ordner = k.huelle("ordner_wurzel")["pfad"]
                programm = programm_pid(k.treiber.pid)
                self.assertIsNotNone(programm)
                web = webprozess_pid(programm)
                self.assertIsNotNone(web)
                platte = LangsamePlatte(ordner, os.path.join(heim, "unten"))
                try:
                    takte = {}
                    for weg in ("rahmen", "direkt"):
                        with open(os.path.join(platte.unten, "gross-%s.bin" % weg), "wb") as f:
                            f.write(os.urandom(groesse))
                        platte.regeln([{"op": "read", "pfad": "/gross-%s.bin" % weg, "warte": 2}])
                        n, gelesen = k.async_skript(_LESEN_MIT_TAKT, weg, "gross-%s.bin" % weg)
                        self.assertEqual(gelesen, groesse, weg)
                        takte[weg] = n
                    self.assertGreater(takte["rahmen"], 20, "the disk did not stall")
                    self.assertGreater(takte["direkt"], takte["rahmen"] // 2, takte)
                    # Once the page has the bytes, neither side holds anything on the disk.
                    self.assertEqual(auf_der_platte(programm, ordner), [])
                    self.assertEqual(auf_der_platte(web, ordner), [])
                finally:
                    platte.aushaengen()
        finally:
            shutil.rmtree(heim, ignore_errors=True)

    def test_fremder_ursprung_bekommt_nichts(self):
        with Kelbo() as k:
            # A frame of another origin inside the page, then another origin as the whole page.
            r = k.async_skript("""
                const fertig = arguments[0];
                const f = document.createElement('iframe');
                f.srcdoc = '<p>fremd</p>';
                f.sandbox = 'allow-scripts';
                f.onload = () => {
                  try { fertig(typeof f.contentWindow.KelboDirekt + typeof f.contentWindow.KelboDirektProbe); }
                  catch (e) { fertig('gesperrt'); }
                };
                document.body.appendChild(f);
            """)
            self.assertIn(r, ("undefinedundefined", "gesperrt"))
            k.driver.get("data:text/html,<title>fremd</title><p>fremd</p>")
            self.assertEqual(k.skript("return document.title"), "fremd")
            self.assertEqual(k.skript("return [typeof window.KelboDirekt, typeof window.KelboDirektProbe, "
                                      "typeof window.KelboRahmen]"), ["undefined", "undefined", "undefined"])
            for name in ("ordner_lesen", "ordner_schreiben", "ordner_wurzel", "speicher_wache"):
                status, text = k.anfrage("/" + name, b"{}", {"content-type": "application/json"})
                self.assertNotEqual(status, 200, name)

    def test_kein_deskriptor_bleibt_offen(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            programm = programm_pid(k.treiber.pid)
            web = webprozess_pid(programm)
            self.assertIsNotNone(programm)
            self.assertIsNotNone(web)
            runde = """
                const [n, fertig] = arguments;
                (async () => {
                  let fehler = 0;
                  for (let i = 0; i < n; i++) {
                    const pfad = 'fd/' + (Math.floor(i / 4) % 10) + '.txt';
                    try {
                      if (i % 4 === 0) await KelboDirekt.invoke('ordner_schreiben', new TextEncoder().encode('x' + i), { headers: { 'x-kelbo-pfad': pfad } });
                      else if (i % 4 === 1) await KelboDirekt.invoke('ordner_lesen', { path: pfad });
                      else if (i % 4 === 2) await KelboDirekt.invoke('ordner_lesen', { path: 'fehlt/' + i });
                      else await KelboDirekt.invoke('ordner_schreiben', new Uint8Array(1), { headers: { 'x-kelbo-pfad': 'fd' } });
                    } catch (e) { fehler++; }
                  }
                  return fehler;
                })().then(fertig);
            """
            k.async_skript(runde, 20)
            vorher = (offene_fds(programm), offene_fds(web))
            self.assertEqual(k.async_skript(runde, 1000), 500)
            nachher = (offene_fds(programm), offene_fds(web))
            # A leak of one descriptor per call would show as hundreds.
            self.assertLessEqual(nachher[0] - vorher[0], 3)
            self.assertLessEqual(nachher[1] - vorher[1], 3)
            self.assertEqual(temporaere(ordner), [])

    def test_webprozess_stirbt_mitten_im_schreiben(self):
        with Kelbo() as k:
            ordner = k.huelle("ordner_wurzel")["pfad"]
            programm = programm_pid(k.treiber.pid)
            web = webprozess_pid(programm)
            k.async_skript(_GROSS, base64.b64encode(os.urandom(MIB)).decode(), 256)
            k.skript("""
                window.__laeuft = true;
                (async () => {
                  for (let i = 0; window.__laeuft; i++)
                    await KelboDirekt.invoke('ordner_schreiben', window.__gross, { headers: { 'x-kelbo-pfad': 'gross.bin' } });
                })();
            """)
            # A write under way holds a file without a name, which is all a kill can leave. Such a
            # file lives only while its write runs, so a second look could come between two writes:
            # what counts is what the watch saw.
            ende = time.monotonic() + 20
            gesehen = namenlose(programm, ordner)
            while not gesehen and time.monotonic() < ende:
                time.sleep(0.001)
                gesehen = namenlose(programm, ordner)
            self.assertNotEqual(gesehen, [], "no write reached the disk")
            os.kill(web, signal.SIGKILL)
            ende = time.monotonic() + 10
            while namenlose(programm, ordner) and time.monotonic() < ende:
                time.sleep(0.05)
            self.assertEqual(namenlose(programm, ordner), [])
            self.assertEqual(temporaere(ordner), [])
            # The program itself lives on (the driver ends its session with the crashed page).
            os.kill(programm, 0)


if __name__ == "__main__":
    hauptprogramm()

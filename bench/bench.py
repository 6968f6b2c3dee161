"""Round trips of the bridge over both transports (the bridge scheme and the web-process
extension), as ratios to a bare echo of the same transport from the same page in the same
process (the automation build's echo, which skips key, admission and dispatch); 32 concurrent
calls from the page against 32 concurrent echoes and against 32 in a row; idle memory (PSS)
against the bare web view (kelbo-nackt) measured alike.

    /usr/bin/python3 bench/bench.py BUILD_DIR
"""
import os
import shutil
import signal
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
from tabelle import zeile  # noqa: E402

BLOECKE = int(os.environ.get("KELBO_BENCH_BLOECKE", "60"))
JE_BLOCK = 20
ZUGLEICH = 32

# The kinds take turns block by block, so that load on the machine hits all of them alike; each
# kind's figure is the median over its blocks.
MESSUNG = """
const [bloecke, jeBlock, zugleich, schluessel, fertig] = arguments;
const kopf = { 'content-type': 'application/json', 'x-rahmen-schluessel': schluessel };
const wege = { schema: KelboRahmen.invoke, direkt: KelboDirekt.invoke };
const einzeln = {};
for (const [weg, rufe] of Object.entries(wege)) {
  einzeln['echo ' + weg] = weg === 'schema'
    ? () => fetch('ipc://localhost/__echo', { method: 'POST', headers: kopf, body: '{}' }).then(a => a.arrayBuffer())
    : () => rufe('__echo', {});
  einzeln['speicher_wache ' + weg] = () => rufe('speicher_wache', {});
  einzeln['ordner_stat ' + weg] = () => rufe('ordner_stat', { path: 'bench/klein.txt' });
  einzeln['ordner_lesen 10 B ' + weg] = () => rufe('ordner_lesen', { path: 'bench/klein.txt' });
}
const viele = (f) => () => Promise.all(Array.from({ length: zugleich }, () => f()));
const reihe = (f) => async () => { for (let i = 0; i < zugleich; i++) await f(); };
const gruppen = {};
for (const weg of Object.keys(wege)) {
  gruppen['echo zugleich ' + weg] = viele(einzeln['echo ' + weg]);
  gruppen['ordner_stat zugleich ' + weg] = viele(einzeln['ordner_stat ' + weg]);
  gruppen['ordner_stat in a row ' + weg] = reihe(einzeln['ordner_stat ' + weg]);
}
(async () => {
  await KelboRahmen.invoke('ordner_schreiben', new TextEncoder().encode('zehn bytes'),
                           { headers: { 'x-kelbo-pfad': 'bench/klein.txt' } });
  const zeiten = {};
  for (const art in einzeln) { zeiten[art] = []; for (let i = 0; i < 50; i++) await einzeln[art](); }
  for (const art in gruppen) { zeiten[art] = []; for (let i = 0; i < 5; i++) await gruppen[art](); }
  for (let b = 0; b < bloecke; b++) {
    for (const art in einzeln) {
      const t0 = performance.now();
      for (let i = 0; i < jeBlock; i++) await einzeln[art]();
      zeiten[art].push((performance.now() - t0) * 1000 / jeBlock);
    }
    for (const art in gruppen) {
      const t0 = performance.now();
      await gruppen[art]();
      zeiten[art].push((performance.now() - t0) * 1000);
    }
  }
  return zeiten;
})().then(fertig, e => fertig(String(e)));
"""


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for zeile in f:
                if zeile.startswith("Pss:"):
                    return int(zeile.split()[1])
    except OSError:
        pass
    return 0


def kinder(pid):
    ergebnis = []
    for eintrag in os.listdir("/proc"):
        if not eintrag.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % eintrag) as f:
                teile = f.read().rsplit(")", 1)[1].split()
            if int(teile[1]) == pid:
                ergebnis.append(int(eintrag))
        except OSError:
            pass
    return ergebnis


def name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def baum(pid):
    alle, offen = [], [pid]
    while offen:
        p = offen.pop()
        alle.append(p)
        offen.extend(kinder(p))
    return alle


def ruhe_pss(befehl, ruhe=8):
    """PSS (KiB) of a program and all its processes, `ruhe` seconds after its start, alone with a
    fresh HOME; then the program is ended."""
    heim = tempfile.mkdtemp(prefix="kelbo-pss-")
    p = subprocess.Popen(befehl, env=kelbo_fenster.umgebung(heim), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(ruhe)
        return sum(pss_kib(q) for q in baum(p.pid))
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        shutil.rmtree(heim, ignore_errors=True)


def main():
    with kelbo_fenster.Kelbo() as k:
        schluessel = k.zustand()["schluessel"]
        k.driver.set_script_timeout(1800)
        zeiten = k.async_skript(MESSUNG, BLOECKE, JE_BLOCK, ZUGLEICH, schluessel)
        if isinstance(zeiten, str):
            raise SystemExit("measurement failed: " + zeiten)
    m = {art: statistics.median(w) for art, w in zeiten.items()}
    print("bridge round trips, median of %d interleaved blocks (us per call; groups: us per %d calls)"
          % (BLOECKE, ZUGLEICH))
    for art in sorted(m):
        print("  %-34s %10.1f" % (art, m[art]))
    weg_name = {"schema": "scheme", "direkt": "extension"}
    for weg in ("schema", "direkt"):
        ziel = "<= 0.35x" if weg == "direkt" else "-"
        for befehl in ("speicher_wache", "ordner_stat", "ordner_lesen 10 B"):
            zeile("%s, %s / scheme echo" % (befehl, weg_name[weg]), m["%s %s" % (befehl, weg)], m["echo schema"],
                  "us", ziel)
    for weg in ("schema", "direkt"):
        zeile("32 ordner_stat at once, %s / 32 echoes at once" % weg_name[weg], m["ordner_stat zugleich " + weg],
              m["echo zugleich " + weg], "us", "<= 1.1x")
        zeile("32 ordner_stat at once / 32 in a row, %s" % weg_name[weg], m["ordner_stat zugleich " + weg],
              m["ordner_stat in a row " + weg], "us")

    nackt = os.path.join(kelbo_fenster.BAU, "kelbo-nackt")
    wir = ruhe_pss([kelbo_fenster.RELEASE])
    basis = ruhe_pss([nackt, "bleiben"])
    print("idle memory (PSS, all processes, 8 s after start): Kelbo %.1f MiB, bare web view %.1f MiB"
          % (wir / 1024, basis / 1024))
    zeile("idle memory (PSS), Kelbo / bare web view", wir / 1024, basis / 1024, "MiB", "<= 1.05x")

    for programm in (kelbo_fenster.RELEASE, kelbo_fenster.PROGRAMM):
        if os.path.exists(programm):
            print("executable %s: %.1f MiB" % (os.path.basename(programm), os.path.getsize(programm) / 2**20))


if __name__ == "__main__":
    main()

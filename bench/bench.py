"""Round trips of the bridge over both transports (the bridge scheme and the web-process
extension), as ratios to a bare echo of the same transport from the same page in the same
process (the automation build's echo, which skips key, admission and dispatch); 32 concurrent
calls from the page against 32 concurrent echoes, against the same echoes answered by a worker
(the floor of every command that runs on one) and against 32 in a row; idle memory (PSS)
against the bare web view (kelbo-nackt) measured alike. The page's clock counts whole
milliseconds, so every timed span holds enough calls to last about SPANNE_MS.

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

BLOECKE = int(os.environ.get("KELBO_BENCH_BLOECKE", "30"))
ZUGLEICH = 32
# The page's clock counts whole milliseconds. Each timed span holds as many calls (or groups)
# back-to-back as fill about this many milliseconds at the speed of the kind's last span, so that
# one step of the clock stays below 1 % even when the speed doubles from one block to the next.
SPANNE_MS = 200
PSS_STARTS = 5

# The kinds take turns block by block, so that load on the machine hits all of them alike; each
# kind's figure is the median over its blocks. So far the bridge gets slower in a page that has
# made many calls (on this machine after some hundred reads over the extension, or after 32
# commands at once over the scheme, every later call takes some 10 ms): the scheme echo of a
# fresh page, before all others, and after them is printed beside the table's figures.
MESSUNG = """
const [nur, bloecke, spanneMs, zugleich, schluessel, fertig] = arguments;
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
const alle = Object.assign({}, einzeln);
alle['worker echo zugleich direkt'] = viele(() => KelboDirekt.invoke('__echo_arbeiter', {}));
for (const weg of Object.keys(wege)) {
  alle['echo zugleich ' + weg] = viele(einzeln['echo ' + weg]);
  alle['ordner_stat zugleich ' + weg] = viele(einzeln['ordner_stat ' + weg]);
  alle['ordner_stat in a row ' + weg] = reihe(einzeln['ordner_stat ' + weg]);
}
const arten = nur ? { [nur]: alle[nur] } : alle;
const spanne = async (f, n) => {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await f();
  return performance.now() - t0;
};
(async () => {
  await KelboRahmen.invoke('ordner_schreiben', new TextEncoder().encode('zehn bytes'),
                           { headers: { 'x-kelbo-pfad': 'bench/klein.txt' } });
  const zeiten = {}, anzahl = {}, spannen = {};
  for (const art in arten) {
    zeiten[art] = [];
    spannen[art] = [];
    // Warms the way up, then doubles the count until a span of a quarter of the goal.
    await spanne(arten[art], 5);
    let n = 1, t = 0;
    while ((t = await spanne(arten[art], n)) < spanneMs / 4) n *= 2;
    anzahl[art] = Math.max(1, Math.round(n * spanneMs / Math.max(t, 1)));
  }
  for (let b = 0; b < bloecke; b++) {
    for (const art in arten) {
      const n = anzahl[art];
      const t = await spanne(arten[art], n);
      zeiten[art].push(t * 1000 / n);
      spannen[art].push(t);
      // One slow span (a hiccup of the machine) must not make the next spans short.
      anzahl[art] = Math.max(1, Math.round(Math.max(n * 0.75, n * spanneMs / Math.max(t, 1))));
    }
  }
  return { zeiten, spannen };
})().then(fertig, e => fertig(String(e)));
"""


def messen(k, nur, bloecke, schluessel):
    ergebnis = k.async_skript(MESSUNG, nur, bloecke, SPANNE_MS, ZUGLEICH, schluessel)
    if isinstance(ergebnis, str):
        raise SystemExit("measurement failed: " + ergebnis)
    return ergebnis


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
        vorher = messen(k, "echo schema", 5, schluessel)["zeiten"]["echo schema"]
        r = messen(k, None, BLOECKE, schluessel)
        zeiten, spannen = r["zeiten"], r["spannen"]
        nachher = messen(k, "echo schema", 5, schluessel)["zeiten"]["echo schema"]
    m = {art: statistics.median(w) for art, w in zeiten.items()}
    print("bridge round trips, median of %d interleaved blocks (us per call; groups: us per group of %d calls);"
          % (BLOECKE, ZUGLEICH))
    print("spread: the middle half of the blocks, around the median; span: the timed span's length")
    print("  %-34s %10s %8s %12s %12s" % ("", "median", "spread", "span median", "span min"))
    for art in sorted(m):
        w = sorted(zeiten[art])
        streuung = (w[len(w) * 3 // 4] - w[len(w) // 4]) / m[art] * 100
        print("  %-34s %10.1f %7.1f%% %9.0f ms %9.0f ms" % (art, m[art], streuung, statistics.median(spannen[art]),
                                                           min(spannen[art])))
    print("scheme echo of the fresh page before all blocks: %.1f us per call; after them: %.1f us"
          % (statistics.median(vorher), statistics.median(nachher)))
    zeile("scheme echo, after the blocks / fresh page", statistics.median(nachher), statistics.median(vorher), "us")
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
    # What the hop to a worker costs by itself, and the command against that floor.
    zeile("32 worker echoes at once / 32 echoes at once, extension", m["worker echo zugleich direkt"],
          m["echo zugleich direkt"], "us")
    zeile("32 ordner_stat at once / 32 worker echoes at once, extension", m["ordner_stat zugleich direkt"],
          m["worker echo zugleich direkt"], "us")

    nackt = os.path.join(kelbo_fenster.BAU, "kelbo-nackt")
    # The shared pages' part of each process depends on what else maps them on the machine, which
    # changes from minute to minute: the two take turns, and each figure is the median of its starts.
    pss = {"wir": [], "basis": []}
    for _ in range(PSS_STARTS):
        pss["wir"].append(ruhe_pss([kelbo_fenster.RELEASE]))
        pss["basis"].append(ruhe_pss([nackt]))
    wir, basis = statistics.median(pss["wir"]), statistics.median(pss["basis"])
    print("idle memory (PSS, all processes, 8 s after start, median of %d starts each, taking turns):"
          % PSS_STARTS)
    for titel, w in (("Kelbo", pss["wir"]), ("bare web view", pss["basis"])):
        print("  %-14s %.1f MiB (min %.1f, max %.1f)" % (titel, statistics.median(w) / 1024, min(w) / 1024,
                                                        max(w) / 1024))
    zeile("idle memory (PSS), Kelbo / bare web view", wir / 1024, basis / 1024, "MiB", "<= 1.05x")

    for programm in (kelbo_fenster.RELEASE, kelbo_fenster.PROGRAMM):
        if os.path.exists(programm):
            print("executable %s: %.1f MiB" % (os.path.basename(programm), os.path.getsize(programm) / 2**20))


if __name__ == "__main__":
    main()

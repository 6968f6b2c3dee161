"""Round trip of the bridge, as a ratio to a bare request on the same custom scheme from the same
page in the same process (the automation build's echo, which skips key, admission and dispatch).

    /usr/bin/python3 bench/bench.py BUILD_DIR

Prints per-call times, the ratios, the executable's size and the idle memory (PSS) of the
program and its web engine processes.
"""
import os
import statistics
import sys
import time

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["KELBO_BAU"] = os.path.abspath(sys.argv[1])

import kelbo_fenster  # noqa: E402

BLOECKE = int(os.environ.get("KELBO_BENCH_BLOECKE", "200"))
JE_BLOCK = 20

# The three kinds take turns block by block, so that load on the machine hits all of them alike;
# each kind's figure is the median over its blocks.
MESSUNG = """
const [bloecke, jeBlock, schluessel, fertig] = arguments;
const kopf = { 'content-type': 'application/json', 'x-rahmen-schluessel': schluessel };
const wege = {
  echo: () => fetch('ipc://localhost/__echo', { method: 'POST', headers: kopf, body: '{}' }).then(a => a.arrayBuffer()),
  sofort: () => KelboRahmen.invoke('speicher_wache', {}),
  aufgabe: () => KelboRahmen.invoke('ordner_stat', { path: '.' }).catch(() => null),
};
(async () => {
  const zeiten = { echo: [], sofort: [], aufgabe: [] };
  for (const art in wege) for (let i = 0; i < 50; i++) await wege[art]();
  for (let b = 0; b < bloecke; b++) {
    for (const art in wege) {
      const t0 = performance.now();
      for (let i = 0; i < jeBlock; i++) await wege[art]();
      zeiten[art].push((performance.now() - t0) * 1000 / jeBlock);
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


def main():
    with kelbo_fenster.Kelbo() as k:
        schluessel = k.zustand()["schluessel"]
        zeiten = k.async_skript(MESSUNG, BLOECKE, JE_BLOCK, schluessel)
        if isinstance(zeiten, str):
            raise SystemExit("measurement failed: " + zeiten)
        mitte = {art: statistics.median(w) for art, w in zeiten.items()}

        print("bridge round trip per call, median of %d interleaved blocks of %d calls" % (BLOECKE, JE_BLOCK))
        print("  bare echo on the bridge scheme  %8.1f us" % mitte["echo"])
        print("  speicher_wache (inline)         %8.1f us   %.3fx" % (mitte["sofort"], mitte["sofort"] / mitte["echo"]))
        print("  ordner_stat (task)              %8.1f us   %.3fx" % (mitte["aufgabe"], mitte["aufgabe"] / mitte["echo"]))

        # Idle memory: let the page settle, then the program and its engine processes.
        time.sleep(5)
        programm = [p for p in kinder(k.treiber.pid) if name(p).startswith("kelbo-desktop")]
        prozesse = []
        for p in programm:
            prozesse.append(p)
            prozesse.extend(kinder(p))
        gesamt = 0
        print("idle memory (PSS)")
        for p in prozesse:
            kib = pss_kib(p)
            gesamt += kib
            print("  %-28s %8.1f MiB" % (name(p), kib / 1024))
        print("  %-28s %8.1f MiB" % ("total", gesamt / 1024))

    for programm in (kelbo_fenster.RELEASE, kelbo_fenster.PROGRAMM):
        if os.path.exists(programm):
            print("executable %s: %.1f MiB" % (os.path.basename(programm), os.path.getsize(programm) / 2**20))


if __name__ == "__main__":
    main()

"""64 MiB through ordner_schreiben and ordner_lesen: the web-process extension, the bridge scheme,
and a plain write()/read() by bench_klarlesen, all in one run, taking turns round by round in the
same folder. The page's clock counts whole milliseconds, so each timed span holds as many calls
back-to-back as fill SPANNE_MS at the speed of the round before; the plain side times spans of as
many calls as the extension.
Figures are per call, medians over the rounds. Usage: direkt.py <build dir>."""
import math
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
BAU = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["KELBO_BAU"] = BAU
from kelbo_fenster import Kelbo  # noqa: E402
from tabelle import zeile  # noqa: E402

RUNDEN = int(os.environ.get("KELBO_BENCH_RUNDEN", "7"))
SPANNE_MS = 200

_VORBEREITEN = """
const fertig = arguments[0];
window.__gross = new Uint8Array(64 << 20);
for (let i = 0; i < window.__gross.length; i += 4096) window.__gross[i] = i & 255;
fertig(true);
"""

# n writes back-to-back, then n reads; milliseconds per call of each.
_MESSEN = """
const [weg, schreibend, lesend, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
const gross = window.__gross;
const pfad = 'bench/' + weg + '.bin';
(async () => {
  let t = performance.now();
  for (let i = 0; i < schreibend; i++) await rufe('ordner_schreiben', gross, { headers: { 'x-kelbo-pfad': pfad } });
  const s = (performance.now() - t) / schreibend;
  t = performance.now();
  for (let i = 0; i < lesend; i++) {
    const b = await rufe('ordner_lesen', { path: pfad });
    if (b.byteLength !== gross.length) throw 'short read';
  }
  return [s, (performance.now() - t) / lesend];
})().then(fertig, e => fertig(String(e)));
"""


def messen(k, weg, schreibend, lesend):
    r = k.async_skript(_MESSEN, weg, schreibend, lesend)
    if isinstance(r, str):
        raise SystemExit("measurement failed: " + r)
    return r


def klar(ordner, schreibend, lesend):
    aus = subprocess.run([os.path.join(BAU, "bench_klarlesen"), ordner, str(schreibend), str(lesend)],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return [float(x) for x in aus[-2].split()]


def anzahl(ms):
    return max(1, math.ceil(SPANNE_MS / max(ms, 1)))


def main():
    with Kelbo() as k:
        ordner = os.path.join(k.huelle("ordner_wurzel")["pfad"], "bench")
        k.driver.set_script_timeout(1800)
        k.async_skript(_VORBEREITEN)
        # Two calls of each, not counted (the first of a kind is slow), set how many calls fill
        # the first spans.
        n = {}
        for weg in ("direkt", "rahmen"):
            messen(k, weg, 1, 1)
            n[weg] = [anzahl(x) for x in messen(k, weg, 1, 1)]
        zeiten = {"direkt": [], "rahmen": [], "klar": []}
        spannen = {"direkt": [], "rahmen": []}
        for _ in range(RUNDEN):
            klar_n = n["direkt"]
            for weg in ("direkt", "rahmen"):
                r = messen(k, weg, *n[weg])
                zeiten[weg].append(r)
                spannen[weg].append([x * c for x, c in zip(r, n[weg])])
                n[weg] = [anzahl(x) for x in r]
            zeiten["klar"].append(klar(ordner, *klar_n))
    m = {art: [statistics.median(r[i] for r in w) for i in range(len(w[0]))] for art, w in zeiten.items()}
    (ds, dl), (ss, sl), (kw, ke, kr) = m["direkt"], m["rahmen"], m["klar"]
    print("64 MiB per call, median of %d rounds; shortest timed span: extension %.0f ms, scheme %.0f ms"
          % (RUNDEN, min(min(x) for x in spannen["direkt"]), min(min(x) for x in spannen["rahmen"])))
    print("ordner_schreiben 64 MiB: extension %.1f ms, scheme %.1f ms, plain write() %.1f ms truncating, "
          "%.1f ms replacing" % (ds, ss, kw, ke))
    print("ordner_lesen     64 MiB: extension %.1f ms, scheme %.1f ms, plain read()  %.1f ms" % (dl, sl, kr))
    zeile("ordner_schreiben 64 MiB, extension / plain write() truncating", ds, kw, "ms", "<= 1.5x")
    # ordner_schreiben replaces the file: the like-for-like peer writes a new file and renames it.
    zeile("ordner_schreiben 64 MiB, extension / plain write() replacing", ds, ke, "ms", "<= 1.5x")
    zeile("ordner_lesen 64 MiB, extension / plain read()", dl, kr, "ms", "<= 1.5x")
    zeile("ordner_schreiben 64 MiB, extension / scheme", ds, ss, "ms", "<= 0.14x")
    zeile("ordner_lesen 64 MiB, extension / scheme", dl, sl, "ms", "<= 0.14x")


if __name__ == "__main__":
    main()

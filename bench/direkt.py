"""64 MiB through ordner_schreiben and ordner_lesen: the web-process extension, the bridge scheme,
and a plain write()/read() by bench_klarlesen, all in one run. Usage: direkt.py <build dir>."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
BAU = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["KELBO_BAU"] = BAU
from kelbo_fenster import Kelbo  # noqa: E402
from tabelle import zeile  # noqa: E402

_MESSEN = """
const [weg, runden, fertig] = arguments;
const rufe = weg === 'direkt' ? window.KelboDirekt.invoke : window.KelboRahmen.invoke;
(async () => {
  const gross = new Uint8Array(64 << 20);
  for (let i = 0; i < gross.length; i += 4096) gross[i] = i & 255;
  let s = 1e9, l = 1e9;
  for (let r = 0; r < runden; r++) {
    let t = performance.now();
    await rufe('ordner_schreiben', gross, { headers: { 'x-kelbo-pfad': 'bench/' + weg + '.bin' } });
    s = Math.min(s, performance.now() - t);
    t = performance.now();
    const b = await rufe('ordner_lesen', { path: 'bench/' + weg + '.bin' });
    l = Math.min(l, performance.now() - t);
    if (b.byteLength !== gross.length) throw 'short read';
  }
  return [s, l];
})().then(fertig, e => fertig(String(e)));
"""


def main():
    with Kelbo() as k:
        ordner = k.huelle("ordner_wurzel")["pfad"]
        k.driver.set_script_timeout(1800)
        direkt = k.async_skript(_MESSEN, "direkt", 5)
        schema = k.async_skript(_MESSEN, "rahmen", 3)
    klar = subprocess.run([os.path.join(BAU, "bench_klarlesen"), ordner if os.path.isdir(ordner) else "/tmp"],
                          capture_output=True, text=True, check=True).stdout.split("\n")
    kw, ke, kr = (float(x) for x in klar[-2].split())
    print("ordner_schreiben 64 MiB: extension %.0f ms, scheme %.0f ms, plain write() %.0f ms truncating, "
          "%.0f ms replacing" % (direkt[0], schema[0], kw, ke))
    print("ordner_lesen     64 MiB: extension %.0f ms, scheme %.0f ms, plain read()  %.0f ms" % (direkt[1], schema[1], kr))
    zeile("ordner_schreiben 64 MiB, extension / plain write() truncating", direkt[0], kw, "ms", "<= 1.5x")
    # ordner_schreiben replaces the file: the like-for-like peer writes a new file and renames it.
    zeile("ordner_schreiben 64 MiB, extension / plain write() replacing", direkt[0], ke, "ms", "<= 1.5x")
    zeile("ordner_lesen 64 MiB, extension / plain read()", direkt[1], kr, "ms", "<= 1.5x")
    zeile("ordner_schreiben 64 MiB, extension / scheme", direkt[0], schema[0], "ms", "<= 0.14x")
    zeile("ordner_lesen 64 MiB, extension / scheme", direkt[1], schema[1], "ms", "<= 0.14x")


if __name__ == "__main__":
    main()

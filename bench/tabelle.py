"""The one table that `make bench` ends with. Each benchmark prints its figures as lines

    @@ <what> | <ours> | <baseline> | <unit> | <goal>

(`zeile` below writes them); `tabelle.py LOG` gathers them from the run's output and prints the
table, with the ratio ours / baseline."""
import math
import sys

MARKE = "@@ "


def zeile(was, wir, basis, einheit, ziel="-"):
    print("%s%s | %.6g | %.6g | %s | %s" % (MARKE, was, wir, basis, einheit, ziel), flush=True)


def zahl(w):
    """At least three significant digits: a figure below 0.1 must not print as 0.0."""
    if w == 0 or abs(w) >= 100:
        return "%.1f" % w
    return "%.*f" % (max(1, 2 - math.floor(math.log10(abs(w)))), w)


def main(pfad):
    zeilen = []
    with open(pfad, errors="replace") as f:
        for z in f:
            if z.startswith(MARKE):
                teile = [t.strip() for t in z[len(MARKE):].split("|")]
                if len(teile) == 5:
                    zeilen.append(teile)
    if not zeilen:
        raise SystemExit("no figures in " + pfad)
    breite = max(len(z[0]) for z in zeilen)
    print()
    print("ratio = ours / baseline: lower is better, in every row")
    print("%-*s  %12s  %12s  %-5s  %8s  %s" % (breite, "what", "ours", "baseline", "unit", "ratio", "goal"))
    for was, wir, basis, einheit, ziel in zeilen:
        w, b = float(wir), float(basis)
        verhaeltnis = "%.3fx" % (w / b) if b > 0 else "-"
        print("%-*s  %12s  %12s  %-5s  %8s  %s" % (breite, was, zahl(w), zahl(b), einheit, verhaeltnis, ziel))


if __name__ == "__main__":
    main(sys.argv[1])

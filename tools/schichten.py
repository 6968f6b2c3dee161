#!/usr/bin/env python3
"""Checks that every #include "..." under a source tree points at its own layer or one below.

Usage: schichten.py SRC_ORDNER
The layers and what each may use are read from SRC_ORDNER/schichten.txt. An include is resolved
by the longest layer folder its path begins with; one that names no layer is refused too, so a
new folder must be placed in the list before it can be used.
"""
import os
import re
import sys

EINBINDUNG = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def schichten_lesen(datei):
    nutzt = {}
    with open(datei, encoding="utf-8") as f:
        for nr, zeile in enumerate(f, 1):
            zeile = zeile.split("#", 1)[0].strip()
            if not zeile:
                continue
            name, sep, rest = zeile.partition(":")
            if not sep:
                raise SystemExit(f"{datei}:{nr}: expected 'layer: layers it uses'")
            nutzt[name.strip()] = rest.split()
    for name, unten in nutzt.items():
        for u in unten:
            if u not in nutzt:
                raise SystemExit(f"{datei}: {name} uses {u}, which is no layer")
    return nutzt


def erreichbar(nutzt):
    huelle = {}

    def besuchen(name, pfad):
        if name in pfad:
            raise SystemExit("schichten.txt: the layers use each other in a circle: " + " -> ".join(pfad + [name]))
        if name not in huelle:
            menge = {name}
            for u in nutzt[name]:
                menge |= besuchen(u, pfad + [name])
            huelle[name] = menge
        return huelle[name]

    for name in nutzt:
        besuchen(name, [])
    return huelle


def schicht_von(pfad, schichten):
    """The layer whose folder is the longest prefix of pfad (a path relative to src/)."""
    beste = None
    for s in schichten:
        if pfad == s or pfad.startswith(s + "/"):
            if beste is None or len(s) > len(beste):
                beste = s
    return beste


def pruefen(src):
    nutzt = schichten_lesen(os.path.join(src, "schichten.txt"))
    huelle = erreichbar(nutzt)
    fehler = []
    for wurzel, _, dateien in os.walk(src):
        for d in sorted(dateien):
            if not d.endswith((".cpp", ".hpp", ".h", ".hpp.in")):
                continue
            datei = os.path.join(wurzel, d)
            rel = os.path.relpath(datei, src)
            eigene = schicht_von(rel, nutzt)
            with open(datei, encoding="utf-8") as f:
                text = f.read()
            for m in EINBINDUNG.finditer(text):
                ziel = m.group(1)
                zeile = text.count("\n", 0, m.start()) + 1
                if eigene is None:
                    fehler.append(f"{rel}:{zeile}: this file lies in no layer of schichten.txt")
                    break
                zielschicht = schicht_von(ziel, nutzt)
                if zielschicht is None:
                    fehler.append(f'{rel}:{zeile}: "{ziel}" lies in no layer')
                elif zielschicht not in huelle[eigene]:
                    fehler.append(f'{rel}:{zeile}: {eigene} may not include "{ziel}" ({zielschicht})')
    return fehler


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    fehler = pruefen(sys.argv[1])
    for f in fehler:
        print(f)
    if fehler:
        print(f"{len(fehler)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Draws the application icon: an open book on a blue field, 32 x 32 RGBA, every pixel opaque.

Usage: tools/icon_zeichnen.py [output path]   (default: www/icons/32x32.png)
Only the standard library: the PNG is written by hand with zlib and struct.
"""
import struct
import sys
import zlib
from pathlib import Path

GROESSE = 32
FEIN = 4  # samples per pixel edge, for smooth edges

OBEN = (22, 58, 104)
UNTEN = (31, 120, 142)
EINBAND = (236, 150, 48)
SEITE = (248, 245, 236)
RUECKEN = (150, 160, 175)
ZEILE = (176, 186, 200)

EINBAND_FORM = [(3.5, 11.5), (16, 14), (28.5, 11.5), (28.5, 25.5), (16, 28), (3.5, 25.5)]
LINKE_SEITE = [(5, 9), (15.4, 11.4), (15.4, 25.2), (5, 22.8)]
RECHTE_SEITE = [(16.6, 11.4), (27, 9), (27, 22.8), (16.6, 25.2)]


def innen(x, y, ecken):
    drin = False
    j = len(ecken) - 1
    for i, (xi, yi) in enumerate(ecken):
        xj, yj = ecken[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            drin = not drin
        j = i
    return drin


def zeile(x, y):
    """Three text lines on each page, parallel to the page's upper edge."""
    for links, rechts, aussen in ((5.8, 14.6, 5), (17.4, 26.2, 27)):
        if links <= x <= rechts:
            oben = 9 + abs(x - aussen) * 0.23
            return any(abs(y - (oben + 4.2 + n * 3.6)) < 0.45 for n in range(3))
    return False


def farbe(x, y):
    if innen(x, y, LINKE_SEITE) or innen(x, y, RECHTE_SEITE):
        return ZEILE if zeile(x, y) else SEITE
    if 15.4 <= x <= 16.6 and 11 <= y <= 26.5:
        return RUECKEN
    if innen(x, y, EINBAND_FORM):
        return EINBAND
    t = y / GROESSE
    return tuple(round(o + (u - o) * t) for o, u in zip(OBEN, UNTEN))


def pixel(px, py):
    summe = [0, 0, 0]
    for sy in range(FEIN):
        for sx in range(FEIN):
            c = farbe(px + (sx + 0.5) / FEIN, py + (sy + 0.5) / FEIN)
            for k in range(3):
                summe[k] += c[k]
    n = FEIN * FEIN
    return bytes(round(s / n) for s in summe) + b"\xff"


def stueck(art, daten):
    return (struct.pack(">I", len(daten)) + art + daten
            + struct.pack(">I", zlib.crc32(art + daten) & 0xFFFFFFFF))


def png():
    roh = b"".join(b"\x00" + b"".join(pixel(x, y) for x in range(GROESSE))
                   for y in range(GROESSE))
    kopf = struct.pack(">IIBBBBB", GROESSE, GROESSE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + stueck(b"IHDR", kopf)
            + stueck(b"IDAT", zlib.compress(roh, 9)) + stueck(b"IEND", b""))


def main():
    ziel = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "www" / "icons" / "32x32.png")
    ziel.parent.mkdir(parents=True, exist_ok=True)
    ziel.write_bytes(png())


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the application icon: an open book on a blue field, RGBA, every pixel opaque; the
shapes are laid out on a 32 x 32 grid and sampled at any size, or written out as SVG.

Usage: tools/icon_zeichnen.py                  every icon in its place: www/icons/32x32.png
                                               (the window's), paket/icons/ (the desktop's)
       tools/icon_zeichnen.py GROESSE ZIEL      one icon: a size in pixels, or "svg"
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


def pixel(px, py, massstab=1.0):
    summe = [0, 0, 0]
    for sy in range(FEIN):
        for sx in range(FEIN):
            c = farbe((px + (sx + 0.5) / FEIN) * massstab, (py + (sy + 0.5) / FEIN) * massstab)
            for k in range(3):
                summe[k] += c[k]
    n = FEIN * FEIN
    return bytes(round(s / n) for s in summe) + b"\xff"


def stueck(art, daten):
    return (struct.pack(">I", len(daten)) + art + daten
            + struct.pack(">I", zlib.crc32(art + daten) & 0xFFFFFFFF))


def png(groesse=GROESSE):
    massstab = GROESSE / groesse
    roh = b"".join(b"\x00" + b"".join(pixel(x, y, massstab) for x in range(groesse))
                   for y in range(groesse))
    kopf = struct.pack(">IIBBBBB", groesse, groesse, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + stueck(b"IHDR", kopf)
            + stueck(b"IDAT", zlib.compress(roh, 9)) + stueck(b"IEND", b""))


def _zahl(z):
    return ("%.3f" % z).rstrip("0").rstrip(".")


def _farbe_hex(c):
    return "#%02x%02x%02x" % c


def _vieleck(ecken, c):
    punkte = " ".join("%s,%s" % (_zahl(x), _zahl(y)) for x, y in ecken)
    return '<polygon points="%s" fill="%s"/>' % (punkte, _farbe_hex(c))


def svg():
    """The same shapes as vectors, painted from the back to the front."""
    teile = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (GROESSE, GROESSE, GROESSE, GROESSE),
        '<defs><linearGradient id="feld" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="%d">'
        '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient></defs>'
        % (GROESSE, _farbe_hex(OBEN), _farbe_hex(UNTEN)),
        '<rect width="%d" height="%d" fill="url(#feld)"/>' % (GROESSE, GROESSE),
        _vieleck(EINBAND_FORM, EINBAND),
        '<rect x="15.4" y="11" width="1.2" height="15.5" fill="%s"/>' % _farbe_hex(RUECKEN),
        _vieleck(LINKE_SEITE, SEITE),
        _vieleck(RECHTE_SEITE, SEITE),
    ]
    for links, rechts, aussen in ((5.8, 14.6, 5), (17.4, 26.2, 27)):
        for n in range(3):
            y = [9 + abs(x - aussen) * 0.23 + 4.2 + n * 3.6 for x in (links, rechts)]
            teile.append('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="0.9"/>'
                         % (_zahl(links), _zahl(y[0]), _zahl(rechts), _zahl(y[1]), _farbe_hex(ZEILE)))
    teile.append("</svg>")
    return ("\n".join(teile) + "\n").encode()


# The desktop's sizes; 32 is the window's own icon, which the build embeds.
PAKET_GROESSEN = (48, 64, 128, 256)


def zeichnen(art):
    return svg() if art == "svg" else png(int(art))


def main():
    wurzel = Path(__file__).resolve().parent.parent
    if len(sys.argv) == 3:
        auftraege = [(sys.argv[1], Path(sys.argv[2]))]
    elif len(sys.argv) == 1:
        auftraege = [(str(GROESSE), wurzel / "www" / "icons" / "32x32.png")]
        auftraege += [(str(g), wurzel / "paket" / "icons" / ("%dx%d.png" % (g, g))) for g in PAKET_GROESSEN]
        auftraege.append(("svg", wurzel / "paket" / "icons" / "scalable.svg"))
    else:
        sys.exit(__doc__)
    for art, ziel in auftraege:
        ziel.parent.mkdir(parents=True, exist_ok=True)
        ziel.write_bytes(zeichnen(art))


if __name__ == "__main__":
    main()

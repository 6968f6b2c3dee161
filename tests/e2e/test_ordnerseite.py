"""The folder page in the real window: the answer to an action is drawn inside the visible part of
the window however far the page is scrolled, the controls do not move when it appears, and the
next action replaces it."""
import struct
import unittest
import zlib

from selenium.webdriver.common.by import By

from kelbo_fenster import Kelbo, hauptprogramm, warten

# The colour of a failure's border and text (seite.css, --schlecht).
SCHLECHT = (0xA8, 0x32, 0x2D)


def png_lesen(daten):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG without interlacing."""
    assert daten[:8] == b"\x89PNG\r\n\x1a\n"
    pos, roh, kopf = 8, b"", None
    while pos < len(daten):
        laenge, art = struct.unpack(">I4s", daten[pos:pos + 8])
        inhalt = daten[pos + 8:pos + 8 + laenge]
        pos += 12 + laenge
        if art == b"IHDR":
            kopf = struct.unpack(">IIBBBBB", inhalt)
        elif art == b"IDAT":
            roh += inhalt
    breite, hoehe, tiefe, farbe, _, _, verschraenkt = kopf
    assert tiefe == 8 and farbe in (2, 6) and not verschraenkt, kopf
    n = 4 if farbe == 6 else 3
    daten = zlib.decompress(roh)
    zeilen, vorige, schritt = [], bytearray(breite * n), breite * n + 1
    for y in range(hoehe):
        filter_, zeile = daten[y * schritt], bytearray(daten[y * schritt + 1:(y + 1) * schritt])
        for i in range(len(zeile)):
            a = zeile[i - n] if i >= n else 0
            b = vorige[i]
            c = vorige[i - n] if i >= n else 0
            if filter_ == 1:
                zeile[i] = (zeile[i] + a) & 255
            elif filter_ == 2:
                zeile[i] = (zeile[i] + b) & 255
            elif filter_ == 3:
                zeile[i] = (zeile[i] + (a + b) // 2) & 255
            elif filter_ == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                zeile[i] = (zeile[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        zeilen.append([tuple(zeile[x * n:x * n + 3]) for x in range(breite)])
        vorige = zeile
    return breite, hoehe, zeilen


def lage(k, kennung):
    return k.skript("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                    "return [r.left, r.top, r.right, r.bottom];", kennung)


class Ordnerseite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Kelbo()
        warten(lambda: cls.k.skript("return !!document.getElementById('zeigen-konto')"), was="the folder list")

    @classmethod
    def tearDownClass(cls):
        cls.k.beenden()

    def meldung(self):
        return self.k.skript("return document.getElementById('meldung').innerText")

    def test_die_antwort_steht_im_sichtbaren_teil_und_nichts_verrutscht(self):
        k, d = self.k, self.k.driver
        # The control that asks, brought into view the way a person scrolls to it: at the top,
        # in the middle and at the foot of the window.
        for stelle in ("start", "center", "end"):
            with self.subTest(stelle=stelle):
                k.skript("document.getElementById('aufgeben').scrollIntoView({block: arguments[0]})", stelle)
                k.skript("document.getElementById('aufgeben-wort').value = 'falsch'")
                k.skript("document.getElementById('wurzel-laden').click()")
                warten(lambda: self.meldung() == "", was="the message cleared by the next action")
                vorher = {n: lage(k, n) for n in ("aufgeben", "wurzel-laden", "abschnitt-antwort")}
                d.find_element(By.ID, "aufgeben").click()  # in view: the driver scrolls nothing
                warten(lambda: "aufgeben" in self.meldung(), was="the answer to the click")
                self.assertEqual({n: lage(k, n) for n in vorher}, vorher, "the page moved")

                links, oben, rechts, unten = lage(k, "meldung")
                innen = k.skript("return [window.innerWidth, window.innerHeight]")
                self.assertTrue(0 <= links < rechts <= innen[0] and 0 <= oben < unten <= innen[1],
                                ((links, oben, rechts, unten), innen))

                # Drawn there, not hidden behind something: its red border and text show on the
                # screen once the window has drawn its next frames.
                def rot_auf_dem_bild():
                    k.async_skript("const f = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(f))")
                    breite, hoehe, bild = png_lesen(d.get_screenshot_as_png())
                    self.assertEqual([breite, hoehe], innen)
                    return sum(1 for y in range(int(oben), int(unten)) for x in range(int(links), int(rechts))
                               if all(abs(p - q) <= 24 for p, q in zip(bild[y][x], SCHLECHT))) > rechts - links
                warten(rot_auf_dem_bild, 20, "the failure drawn at the message's place")
                # It covers nothing: the control that asked is still the one under the pointer.
                self.assertTrue(k.skript("""
                    const b = document.getElementById('aufgeben'), r = b.getBoundingClientRect();
                    return document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
                      .closest('button') === b;"""))

        # Scrolled back to the top, the answer is still in sight.
        k.skript("document.getElementById('wurzel-laden').scrollIntoView({block: 'start'})")
        links, oben, rechts, unten = lage(k, "meldung")
        self.assertTrue(0 <= oben < unten <= k.skript("return window.innerHeight"))
        self.assertIn("aufgeben", self.meldung())

    def test_die_naechste_handlung_ersetzt_die_antwort(self):
        k, d = self.k, self.k.driver
        k.skript("document.getElementById('aufgeben-wort').value = 'falsch'")
        k.skript("document.getElementById('aufgeben').click()")
        warten(lambda: "aufgeben" in self.meldung(), was="the refusal")
        k.skript("document.getElementById('datei-pfad').value = 'Neu'")
        d.find_element(By.ID, "ordner-anlegen").click()
        warten(lambda: "Neu" in self.meldung(), was="the answer of the new action")
        self.assertNotIn("aufgeben", self.meldung())
        warten(lambda: k.skript("return [...document.querySelectorAll('#datei-zeilen button')]"
                                ".some(b => b.dataset.name === 'Neu')"), was="the new folder in the listing")


if __name__ == "__main__":
    hauptprogramm()

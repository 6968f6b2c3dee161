"""Deeply nested JSON against the real program: a list file whose zusatz nests far deeper than
any stack, read at start-up, and call bodies of that depth through the bridge's invoke and the
direct way of the file contents."""
import json
import os

from kelbo_fenster import MitHeim, hauptprogramm
from test_beenden import Lauf

# Builds the value in the page without recursion and sends it as the member `glied` of the body,
# through window[weg].invoke.
_TIEF_RUFEN = """
const [weg, name, glied, tiefe, fertig] = arguments;
let z = 1;
for (let i = 0; i < tiefe; i++) z = {a: z, b: 1};
const body = {id: 'konto', path: 'a.txt'};
body[glied] = z;
window[weg].invoke(name, body).then(
  v => fertig({ok: true, wert: v}), e => fertig({ok: false, fehler: String(e)}));
"""
TIEF = "more than 2100 arrays and objects inside one another"


class Tiefe(MitHeim):
    praefix = "kelbo-tiefe-"

    def test_liste_mit_zu_tiefem_zusatz_startet_und_wird_repariert(self):
        os.makedirs(self.konfig())
        tief = "[" * 100000 + "]" * 100000
        with open(self.konfig("ordnerliste.json"), "w") as d:
            d.write('{"v": 1, "aktiv": "konto", "ordner": [{"id": "konto", "art": "konto", '
                    '"name": "Mein Konto", "angelegt": 5, "zusatz": {"t": ' + tief + '}}]}')
        self.lauf = Lauf(heim=self.heim)
        stand = self.lauf.k.huelle("ordner_liste")
        self.assertEqual([(e["id"], e["name"], e["zusatz"]) for e in stand["ordner"]],
                         [("konto", "Mein Konto", {})])
        with open(self.konfig("ordnerliste.json")) as d:
            datei = json.load(d)
        self.assertEqual(datei["ordner"], [{"id": "konto", "art": "konto", "name": "Mein Konto", "angelegt": 5}])
        self.assertEqual([n for n in os.listdir(self.konfig()) if ".kaputt-" in n], [])
        self.assertTrue(self.lauf.lebt())

    def test_zu_tiefer_koerper_wird_abgelehnt_und_das_fenster_antwortet_weiter(self):
        self.lauf = Lauf(heim=self.heim)
        k = self.lauf.k
        faelle = [("KelboRahmen", "ordner_merken", "zusatz", 10000), ("KelboRahmen", "ordner_liste", "zusatz", 10000),
                  ("KelboRahmen", "ordner_merken", "zusatz", 2100), ("KelboDirekt", "ordner_lesen", "path", 10000)]
        for weg, name, glied, tiefe in faelle:
            with self.subTest(weg=weg, name=name, tiefe=tiefe):
                r = k.async_skript(_TIEF_RUFEN, weg, name, glied, tiefe)
                self.assertEqual(r, {"ok": False, "fehler": "invalid args `%s` for command `%s`: %s" % (glied, name, TIEF)})
        # The deepest allowed value still goes through.
        r = k.async_skript(_TIEF_RUFEN, "KelboRahmen", "ordner_merken", "zusatz", 2099)
        self.assertEqual(r["ok"], True, r)
        self.assertEqual(r["wert"], {"ok": False, "fehler": {
            "code": "zusatz", "de": "zusatz ist zu groß (höchstens 4 KB).", "en": "zusatz is too large (at most 4 KB)."}})
        self.assertEqual(k.huelle("ordner_liste")["ordner"][0]["zusatz"], {})
        self.assertTrue(self.lauf.lebt())


if __name__ == "__main__":
    hauptprogramm()

"""Window tests of the file commands through the page's KelboHuelle.filesystem: raw bytes both
ways, the listing, the trash and the epoch guard, on a fresh home's default data folder."""
import os

from kelbo_fenster import Abgelehnt, EinKelbo, hauptprogramm

GEWECHSELT = "gewechselt: Ein anderer Kelbo-Ordner ist jetzt offen — diese Seite muss neu laden."

# Writes `n` bytes (i * 7 + 3 mod 256, all 256 values for n >= 256) through writeFile as Base64,
# reads them back through readFile and compares byte for byte in the page.
_HIN_UND_ZURUECK = """
const [pfad, n, fertig] = arguments;
const fs = window.KelboHuelle.filesystem;
const bytes = new Uint8Array(n);
for (let i = 0; i < n; i++) bytes[i] = (i * 7 + 3) & 255;
let s = '';
for (let i = 0; i < n; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
(async () => {
  const antwort = await fs.writeFile({ path: pfad, data: btoa(s) });
  const gelesen = new Uint8Array(await (await fs.readFile({ path: pfad })).data.arrayBuffer());
  let gleich = gelesen.length === n;
  for (let i = 0; gleich && i < n; i++) gleich = gelesen[i] === bytes[i];
  return { antwort, gleich, laenge: gelesen.length };
})().then(fertig, e => fertig({ fehler: String(e) }));
"""

_AUFRUF = """
const [art, o, fertig] = arguments;
window.KelboHuelle.filesystem[art](o).then(v => fertig({ wert: v === undefined ? null : v }),
                                           e => fertig({ fehler: String(e) }));
"""


def erwartete_bytes(n):
    return bytes((i * 7 + 3) & 255 for i in range(n))


class Dateibefehle(EinKelbo):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wurzel = cls.k.huelle("ordner_wurzel")["pfad"]

    def fs(self, art, **o):
        r = self.k.async_skript(_AUFRUF, art, o)
        if "fehler" in r:
            raise Abgelehnt(r["fehler"])
        return r["wert"]

    def test_bytes_hin_und_zurueck(self):
        for pfad, n in (("Kurs/alle.bin", 256), ("Kurs/gross.bin", 4 << 20)):
            r = self.k.async_skript(_HIN_UND_ZURUECK, pfad, n)
            self.assertNotIn("fehler", r)
            self.assertTrue(r["gleich"], pfad)
            self.assertEqual(r["antwort"]["size"], n)
            self.assertEqual(r["antwort"]["uri"], pfad)
            with open(os.path.join(self.wurzel, pfad), "rb") as d:
                self.assertEqual(d.read(), erwartete_bytes(n))

    def test_readdir_zeigt_die_marke_und_keine_verknuepfungen(self):
        self.fs("mkdir", path="Liste")
        with open(os.path.join(self.wurzel, "Liste", "echt.md"), "w") as d:
            d.write("x")
        os.symlink("echt.md", os.path.join(self.wurzel, "Liste", "zeiger.md"))
        namen = [e["name"] for e in self.fs("readdir", path="Liste")["files"]]
        self.assertEqual(namen, ["echt.md"])
        oben = [e["name"] for e in self.fs("readdir", path="")["files"]]
        self.assertIn(".kelbo-ordner.json", oben)
        with self.assertRaises(Abgelehnt) as a:
            self.fs("readFile", path="Liste/zeiger.md")
        self.assertIn("Symbolische Verknüpfungen fasst Kelbo nicht an", a.exception.text)

    def test_loeschen_legt_in_den_papierkorb(self):
        self.fs("writeFile", path="Weg/Skript.pdf", data="UERG", encoding="")
        self.assertIsNone(self.fs("deleteFile", path="Weg/Skript.pdf"))
        self.assertFalse(os.path.exists(os.path.join(self.wurzel, "Weg", "Skript.pdf")))
        korb = os.path.join(self.k.env["XDG_DATA_HOME"], "Trash")
        with open(os.path.join(korb, "files", "Skript.pdf"), "rb") as d:
            self.assertEqual(d.read(), b"PDF")
        self.assertTrue(os.path.exists(os.path.join(korb, "info", "Skript.pdf.trashinfo")))
        self.assertEqual(self.fs("rmdir", path="Weg"), "entfernt")

    def test_fremde_epoche_wird_abgelehnt(self):
        self.assertEqual(self.k.huelle("ordner_wurzel")["epoche"], 1)
        with self.assertRaises(Abgelehnt) as a:
            self.k.rufe("ordner_stat", {"path": "", "epoche": 2})
        self.assertEqual(a.exception.text, GEWECHSELT)
        self.assertEqual(self.k.rufe("ordner_stat", {"path": "", "epoche": 1})["type"], "directory")
        self.assertEqual(self.k.rufe("ordner_stat", {"path": ""})["type"], "directory")


if __name__ == "__main__":
    hauptprogramm()

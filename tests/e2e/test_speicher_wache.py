"""Window test of the storage guard across four starts of the program with one HOME: the page's
databases are counted, their loss is reported once, on the start after it."""
import json
import os
import shutil

from kelbo_fenster import MitHeim, hauptprogramm
from test_beenden import Lauf, schliessen

_ZWEI_DATENBANKEN = """
const fertig = arguments[arguments.length - 1];
function oeffnen(name) {
  return new Promise((gut, schlecht) => {
    const r = indexedDB.open(name, 1);
    r.onupgradeneeded = () => r.result.createObjectStore('s');
    r.onerror = () => schlecht(String(r.error));
    r.onsuccess = () => {
      const t = r.result.transaction('s', 'readwrite');
      t.objectStore('s').put('wert', 'schluessel');
      t.oncomplete = () => { r.result.close(); gut(); };
      t.onerror = () => schlecht(String(t.error));
    };
  });
}
Promise.all([oeffnen('kelbo-test-eins'), oeffnen('kelbo-test-zwei')])
  .then(() => indexedDB.databases()).then((d) => fertig(d.length), (e) => fertig(String(e)));
"""


class SpeicherWache(MitHeim):
    praefix = "kelbo-wache-"

    def starten(self):
        self.lauf = Lauf(heim=self.heim)
        return self.lauf

    def beenden(self):
        schliessen(self.lauf.fenster)
        code, fehler = self.lauf.ende()
        self.lauf.schluss()
        self.lauf = None
        self.assertEqual(code, 0)
        return fehler

    def stand(self, l):
        with open(l.k.daten("speicher-wache.json")) as d:
            return json.load(d)

    def test_verlust_wird_beim_naechsten_start_gemeldet(self):
        l = self.starten()
        daten = l.k.daten()
        self.assertEqual(l.k.async_skript(_ZWEI_DATENBANKEN), 2)
        self.assertIsNone(l.k.rufe("speicher_wache"))
        self.beenden()

        l = self.starten()
        self.assertEqual(self.stand(l)["idb"], 2)
        self.assertEqual(self.stand(l)["ordner"], daten)
        self.assertIsNone(l.k.rufe("speicher_wache"))
        self.beenden()

        # The engine's storage vanishes between two starts.
        for name in os.listdir(daten):
            if not name.startswith("speicher-wache"):
                shutil.rmtree(os.path.join(daten, name), ignore_errors=True)

        l = self.starten()
        log = l.k.daten("speicher-wache.log")
        befund = l.k.rufe("speicher_wache")
        # The driver's own serialisation does not keep member order; the page's does.
        text = l.k.async_skript("const f = arguments[0]; "
                                "KelboRahmen.invoke('speicher_wache', {}).then((v) => f(JSON.stringify(v)));")
        self.assertEqual(list(json.loads(text)), ["vorher", "jetzt", "protokoll"])
        self.assertEqual(list(json.loads(text)["vorher"]), ["idb", "local_storage", "zeit", "ordner"])
        self.assertEqual(befund["vorher"]["idb"], 2)
        self.assertEqual(befund["jetzt"]["idb"], 0)
        self.assertEqual(befund["jetzt"]["ordner"], daten)
        self.assertEqual(befund["protokoll"], log)
        self.assertEqual(l.k.rufe("speicher_wache"), befund)
        with open(log) as d:
            zeilen = d.read().splitlines()
        self.assertEqual(len(zeilen), 1)
        self.assertIn(" VERLUST: beim Start ", zeilen[0])
        self.assertIn("Kelbo-Desktop Speicherwache: " + zeilen[0] + "\n", l.stderr())
        hinweis = l._warten(lambda: l.k.skript(
            "const h = document.querySelector('.kelbo-hinweis'); return h && h.textContent"),
            "the page showed no notice")
        self.assertIn(log, hinweis)
        self.assertEqual(self.stand(l)["idb"], 0)
        self.beenden()

        l = self.starten()
        self.assertIsNone(l.k.rufe("speicher_wache"))
        self.assertNotIn("Speicherwache", l.stderr())


if __name__ == "__main__":
    hauptprogramm()

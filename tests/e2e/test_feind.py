"""A taken-over web process against the program: a second web-process module (tests/e2e/feind)
loaded beside the real one floods channels, holds hand-overs, sends sparse and oversized bodies
and never reads its answers. The program stays alive, answers the page's own calls on both
transports and delivers its events, and keeps no descriptor of what it refused."""
import json
import os
import shutil
import tempfile
import unittest

from kelbo_fenster import BAU, Abgelehnt, Kelbo, hauptprogramm, programm_auslegen, warten
from test_direkt import kinder, offene_fds

MIB = 1 << 20
# The bounds as the program has them: what waits unread for a peer, and one call's body.
WARTEND_HOECHSTENS = 16384
WARTEND_BYTES_HOECHSTENS = 64 * MIB
AUFRUF_ZU_GROSS = "Der Aufruf ist zu groß: höchstens 16 MiB"
BEIGELEGT_ZU_GROSS = "Der Aufruf ist zu groß: höchstens 2048 MiB"
UEBERGABE_ABGELAUFEN = "Die Übergabe der Datei dauerte zu lange und wurde beendet"


def rss_shmem(pid):
    """The shared memory that `pid` has mapped and in use, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for zeile in f:
            if zeile.startswith("RssShmem:"):
                return int(zeile.split()[1]) * 1024
    return 0


class Feind(unittest.TestCase):
    def setUp(self):
        self.ort = tempfile.mkdtemp(prefix="kelbo-feind-", dir=BAU)
        self.programm = programm_auslegen(self.ort, ("webext/libkelbo-direkt.so", "feind/libkelbo-feind.so"))
        self.k = Kelbo(programm=self.programm)
        ziel = os.path.realpath(self.programm)
        self.pid = warten(lambda: next((p for p in kinder(self.k.treiber.pid)
                                        if os.path.realpath("/proc/%d/exe" % p) == ziel), None), was="the program")
        # The page's own first calls are done: from here on only the test and the attacker call.
        warten(lambda: self.k.erreicht("speicher_wache") >= 1, was="the page's own first call")
        self.assertTrue(self.k.skript("return typeof KelboFeind === 'object' && typeof KelboDirekt === 'object'"))
        self.ordner = self.k.huelle("ordner_wurzel")["pfad"]

    def tearDown(self):
        self.k.beenden()
        shutil.rmtree(self.ort, ignore_errors=True)

    def feind(self, angriff, *argumente):
        return self.k.async_skript("const a = Array.from(arguments); const fertig = a.pop();"
                                   "KelboFeind[%s](...a, fertig);" % json.dumps(angriff), *argumente)

    def seite_antwortet(self):
        """The page's own calls, over its channel and over the scheme."""
        for weg in ("direkt", "rahmen"):
            with self.subTest(weg=weg):
                self.assertIsNone(self.k.rufe("speicher_wache", weg=weg))
                self.assertEqual(self.k.rufe("ordner_readdir", {"path": ""}, weg=weg)["files"][0]["name"],
                                 ".kelbo-ordner.json")

    def test_viele_kanaele_einer_lebt_und_bekommt_die_ereignisse(self):
        k = self.k
        self.assertIs(k.async_skript("""
            const fertig = arguments[0];
            window.__probe = [];
            KelboRahmen.listen('kelbo-probe', e => window.__probe.push(e.payload)).then(() => fertig(true));
        """), True)
        self.seite_antwortet()
        vorher = offene_fds(self.pid)
        self.assertEqual(self.feind("kanaele", 2000), {"angenommen": 2000})
        self.seite_antwortet()
        # One live channel: the two thousand before it are closed and gone.
        self.assertLessEqual(offene_fds(self.pid) - vorher, 5)
        k.anfrage("/__senden", json.dumps({"name": "kelbo-probe", "payload": 7}).encode())
        self.assertEqual(warten(lambda: k.skript("return window.__probe"), was="the event in the page"), [7])

    def test_wer_nie_liest_verliert_seinen_kanal(self):
        with open(os.path.join(self.ordner, "60k.bin"), "wb") as f:
            f.write(os.urandom(60 << 10))
        faelle = [
            # many small answers pass the count, fewer large ones the bytes
            ("zahl", "/speicher_wache", {}, 3 * WARTEND_HOECHSTENS, WARTEND_HOECHSTENS),
            ("bytes", "/ordner_lesen", {"path": "60k.bin"}, 3 * WARTEND_BYTES_HOECHSTENS // (60 << 10), 0),
        ]
        for name, pfad, body, hoechstens, mindestens in faelle:
            with self.subTest(fall=name):
                vorher = offene_fds(self.pid)
                r = self.feind("flut", pfad, json.dumps(body), hoechstens)
                self.assertTrue(r["geschlossen"], r)
                self.assertGreaterEqual(r["gesendet"], mindestens)
                self.seite_antwortet()
                self.assertLessEqual(offene_fds(self.pid) - vorher, 5)

    def test_eine_gehaltene_uebergabe_endet(self):
        k = self.k
        inhalt = os.urandom(300000)
        with open(os.path.join(self.ordner, "gross.bin"), "wb") as f:
            f.write(inhalt)
        faelle = ["frist", "neu laden"]
        for fall in faelle:
            with self.subTest(fall=fall):
                if fall == "frist":
                    k.anfrage("/__uebergabefrist", json.dumps({"ms": 300}).encode())
                r = self.feind("halten", "gross.bin")
                self.assertTrue(r["da"] and r["gabe"] > 0, r)
                if fall == "neu laden":
                    k.driver.refresh()
                    k.warten_auf_seite()
                # Taking the folder lock exclusively waits for every hand-over that holds it.
                antwort = k.rufe("ordner_oeffnen", {"id": "gibt-es-nicht"})
                self.assertIs(antwort["ok"], False)
                k.anfrage("/__uebergabefrist", json.dumps({"ms": 0}).encode())
                if fall == "frist":
                    spaet = self.feind("beenden", r["gabe"])
                    self.assertTrue(spaet["da"], spaet)
                    self.assertNotEqual(spaet["status"], 200)
                    self.assertEqual(json.loads(spaet["text"]), UEBERGABE_ABGELAUFEN)
                self.assertTrue(k.rufe("ordner_lesen", {"path": "gross.bin"}, weg="direkt") == inhalt)
                self.seite_antwortet()

    def test_ein_zu_grosser_koerper_wird_ungelesen_abgelehnt(self):
        vorher = offene_fds(self.pid)
        for groesse in (17 * MIB, 1 << 30):
            with self.subTest(groesse=groesse):
                r = self.feind("gross", groesse)
                self.assertTrue(r["da"], r)
                self.assertNotEqual(r["status"], 200)
                self.assertEqual(json.loads(r["text"]), AUFRUF_ZU_GROSS)
                self.assertLess(rss_shmem(self.pid), 64 * MIB)
        # Bytes beside a call that its command would take into memory: bounded too, before a read.
        r = self.feind("schnappschuss", "/datei_oeffnen", "x-kelbo-name", "riesig.bin", 3 << 30)
        self.assertEqual(json.loads(r["text"]), BEIGELEGT_ZU_GROSS, r)
        self.assertLess(rss_shmem(self.pid), 64 * MIB)
        self.seite_antwortet()
        self.assertLessEqual(offene_fds(self.pid) - vorher, 5)

    def test_ein_duenner_abzug_kostet_hier_keinen_speicher(self):
        groesse = 256 * MIB
        r = self.feind("schnappschuss", "/ordner_schreiben", "x-kelbo-pfad", "duenn.bin", groesse)
        self.assertEqual(r["status"], 200, r)
        self.assertEqual(json.loads(r["text"])["size"], groesse)
        self.assertEqual(os.path.getsize(os.path.join(self.ordner, "duenn.bin")), groesse)
        # Moved in the kernel: none of the snapshot's pages was made or mapped here.
        self.assertLess(rss_shmem(self.pid), 64 * MIB)
        self.seite_antwortet()


if __name__ == "__main__":
    hauptprogramm()

"""The asset origin as the page sees it (policy header, fallbacks, what the policy allows and
blocks) and the permission table in front of the dispatcher."""

from kelbo_fenster import Abgelehnt, EinKelbo, hauptprogramm

NATIVE = [
    "beenden_bereit", "datei_oeffnen", "datei_speichern", "extern_oeffnen", "ordner_aufgeben",
    "ordner_aus_liste", "ordner_beobachten", "ordner_hinzufuegen", "ordner_lesen", "ordner_liste",
    "ordner_loeschen", "ordner_merken", "ordner_mkdir", "ordner_oeffnen", "ordner_readdir",
    "ordner_rename", "ordner_rmdir", "ordner_schreiben", "ordner_stat", "ordner_suchen",
    "ordner_umbenennen", "ordner_umzug_abbrechen", "ordner_waehlen", "ordner_wechseln",
    "ordner_wurzel", "ordner_zeigen", "speicher_wache",
]

# A raw body makes every command that reads a named argument refuse before its body runs, so
# no dialog opens and nothing changes on disk; these three refuse a JSON body instead.
MIT_JSON = {"datei_speichern", "datei_oeffnen", "ordner_schreiben"}

DIREKTIVEN = {
    "base-uri", "connect-src", "default-src", "font-src", "form-action", "frame-src", "img-src",
    "media-src", "object-src", "script-src", "style-src", "worker-src",
}

ABRUFE = """
const [pfade, fertig] = arguments;
(async () => {
  const r = {};
  for (const p of pfade) {
    const a = await fetch(p, { cache: 'no-store' });
    r[p] = { status: a.status, csp: a.headers.get('content-security-policy'),
             typ: a.headers.get('content-type'), text: await a.text() };
  }
  return r;
})().then(fertig, e => fertig(String(e)));
"""


def richtlinie(kopf):
    teile = kopf.split("; ")
    d = {}
    for t in teile:
        name, _, quellen = t.partition(" ")
        d[name] = quellen
    return teile, d


class Auslieferung(EinKelbo):
    def test_richtlinie_und_rueckfaelle(self):
        pfade = ["/app.html", "/js/desktop.js", "/", "/index.html", "/apps", "/apps.html",
                 "/gibt/es/nicht"]
        r = self.k.async_skript(ABRUFE, pfade)
        self.assertIsInstance(r, dict, r)
        for p in pfade:
            self.assertEqual(r[p]["status"], 200, p)

        teile, d = richtlinie(r["/app.html"]["csp"])
        self.assertEqual(len(teile), 12)
        self.assertEqual(set(d), DIREKTIVEN)
        self.assertNotIn("'nonce-", r["/app.html"]["csp"])
        self.assertNotIn("'sha256-", r["/app.html"]["csp"])
        self.assertEqual(d["script-src"], "'self' 'unsafe-inline' blob:")
        self.assertEqual(d["object-src"], "'none'")
        self.assertTrue(d["connect-src"].startswith("'self' ipc: http://ipc.localhost data: blob: https://"))
        self.assertIn("text/html", r["/app.html"]["typ"])

        self.assertIsNone(r["/js/desktop.js"]["csp"])
        self.assertIn("javascript", r["/js/desktop.js"]["typ"])

        self.assertEqual(r["/"]["text"], r["/index.html"]["text"])
        self.assertNotEqual(r["/"]["text"], r["/app.html"]["text"])
        self.assertEqual(r["/apps"]["text"], r["/apps.html"]["text"])
        self.assertEqual(r["/gibt/es/nicht"]["text"], r["/index.html"]["text"])
        self.assertIsNotNone(r["/"]["csp"])

    def test_inline_ja_eval_nein(self):
        r = self.k.skript("""
            window.__inline = 0; window.__skript = 0;
            const d = document.createElement('div');
            d.setAttribute('onclick', 'window.__inline = 1');
            document.body.appendChild(d); d.click(); d.remove();
            const s = document.createElement('script');
            s.textContent = 'window.__skript = 2';
            document.body.appendChild(s); s.remove();
            let ev = null, fn = null;
            try { eval('1 + 1'); } catch (e) { ev = e.name; }
            try { new Function('return 1')(); } catch (e) { fn = e.name; }
            return [window.__inline, window.__skript, ev, fn];
        """)
        self.assertEqual(r, [1, 2, "EvalError", "EvalError"])

    def test_fremde_hosts_blockiert(self):
        # Loopback only: if the policy failed, nothing could leave this machine.
        r = self.k.async_skript("""
            const fertig = arguments[0];
            const verstoesse = [];
            const notiz = e => verstoesse.push(e.effectiveDirective || e.violatedDirective);
            document.addEventListener('securitypolicyviolation', notiz);
            const bild = new Image();
            bild.src = 'http://127.0.0.1:9/bild.png';
            fetch('http://127.0.0.1:9/daten').then(() => 'geladen', () => 'abgewiesen').then(a => {
              setTimeout(() => {
                document.removeEventListener('securitypolicyviolation', notiz);
                fertig([a, verstoesse]);
              }, 300);
            });
        """)
        self.assertEqual(r[0], "abgewiesen")
        self.assertIn("connect-src", r[1])
        self.assertIn("img-src", r[1])


class Zulassung(EinKelbo):
    def test_alle_befehle_erreichen_den_verteiler(self):
        for name in NATIVE:
            with self.subTest(name):
                vorher = self.k.verteilt(name)
                try:
                    self.k.rufe(name, {} if name in MIT_JSON else b"x")
                except Abgelehnt as e:
                    self.assertNotIn("not allowed by ACL", str(e.text))
                self.assertEqual(self.k.verteilt(name), vorher + 1)

    def test_ereignisbefehle_zugelassen(self):
        r = self.k.async_skript("""
            const fertig = arguments[0];
            (async () => {
              const ende = await window.KelboRahmen.listen('kelbo-ordner', () => {});
              await ende();
              return 'ok';
            })().then(fertig, e => fertig(String(e)));
        """)
        self.assertEqual(r, "ok")

    def test_abgelehnte_schluessel(self):
        for name in ["ereignis:senden", "ereignis:senden_an", "fenster:schliessen",
                     "webansicht:anlegen", "dialog:nachricht", "dialog:speichern",
                     "oeffner:adresse_oeffnen", "oeffner:pfad_oeffnen", "gibt_es_nicht",
                     "Ordner_liste", "ORDNER_LISTE", "ordner_liste "]:
            with self.subTest(name):
                vorher = self.k.verteilt(name)
                with self.assertRaises(Abgelehnt) as f:
                    self.k.rufe(name, {})
                self.assertEqual(f.exception.text, "Command %s not allowed by ACL" % name)
                self.assertEqual(self.k.verteilt(name), vorher)

    def test_fremde_seite_wird_abgelehnt(self):
        # A frame with its own, opaque origin posts with the right invoke key.
        schluessel = self.k.zustand()["schluessel"]
        vorher = self.k.verteilt("ordner_liste")
        r = self.k.async_skript("""
            const [schluessel, fertig] = arguments;
            const rahmen = document.createElement('iframe');
            const skript = `
              fetch('ipc://localhost/ordner_liste', { method: 'POST',
                headers: { 'x-rahmen-schluessel': ${JSON.stringify(schluessel)},
                           'content-type': 'application/json' }, body: '{}' })
                .then(async a => parent.postMessage([a.status, await a.text()], '*'),
                      e => parent.postMessage([0, String(e)], '*'));`;
            rahmen.src = 'data:text/html,' + encodeURIComponent('<script>' + skript + '<\\/script>');
            window.addEventListener('message', function m(e) {
              if (e.source !== rahmen.contentWindow) return;
              window.removeEventListener('message', m);
              rahmen.remove();
              fertig(e.data);
            });
            document.body.appendChild(rahmen);
        """, schluessel)
        self.assertNotEqual(r[0], 200, r)
        self.assertIn("Command ordner_liste not allowed by ACL", r[1])
        self.assertEqual(self.k.verteilt("ordner_liste"), vorher)


if __name__ == "__main__":
    hauptprogramm()

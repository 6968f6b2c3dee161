// The seam between the page and the desktop shell. Loaded first by app.html; it is the only
// script that talks to the framework's bridge. Everything else reaches the shell through
// `KelboHuelle`.
(function () {
  "use strict";

  // Build settings: the build may replace these lines; it always writes in its version.
  const WEB_ORIGIN = "https://kelbo.app";
  const VERSION = "@KELBO_VERSION@";
  const BUILD_DATUM = "2026-12-16";

  const GEWECHSELT =
    "gewechselt: Ein anderer Kelbo-Ordner ist jetzt offen — diese Seite muss neu laden.";
  const OHNE_BRUECKE = "Keine Brücke zur Desktop-App";
  const UNKODIERBAR = "Pfad oder Name enthält ein ungültiges Zeichen";
  const FRIST_VORGABE_MS = 1500;

  if (window.KelboHuelle) return;

  const KELBO_DESKTOP = Object.freeze({
    art: "desktop",
    origin: WEB_ORIGIN,
    version: VERSION,
    datum: BUILD_DATUM,
    gebaut: BUILD_DATUM,
    vertrieb: "direkt",
  });

  // ---- the bridge ----

  function rahmen() {
    const r = window.KelboRahmen;
    return r && typeof r.invoke === "function" ? r : null;
  }

  function brueckeDa() {
    return rahmen() !== null;
  }

  let imFlug = 0;
  let leerWartende = [];

  function abgeschlossen() {
    imFlug -= 1;
    if (imFlug === 0) {
      const w = leerWartende;
      leerWartende = [];
      for (const f of w) f();
    }
  }

  function nichtsImFlug() {
    if (imFlug === 0) return Promise.resolve();
    return new Promise((f) => leerWartende.push(f));
  }

  // Every command takes the desktop shell's direct way when it is there: same answers, a
  // faster transport, and no copying of file contents through the bridge.
  function direkt() {
    const d = window.KelboDirekt;
    return d && typeof d.invoke === "function" ? d : null;
  }

  function rufe(name, argumente, optionen) {
    const r = rahmen();
    if (!r) return Promise.reject(OHNE_BRUECKE);
    let p;
    try {
      p = (direkt() || r).invoke(name, argumente === undefined ? {} : argumente, optionen);
    } catch (e) {
      return Promise.reject(fehlerText(e));
    }
    if (!p || typeof p.then !== "function") p = Promise.resolve(p);
    imFlug += 1;
    p.then(abgeschlossen, abgeschlossen);
    return p;
  }

  function fehlerText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  // Whatever the framework hands a listener, the payload is what the seam works with.
  function nutzlast(x) {
    if (x && typeof x === "object" && !Array.isArray(x) && "payload" in x) return x.payload;
    return x;
  }

  function abonnieren(ereignis, handler) {
    const r = window.KelboRahmen;
    if (!r || typeof r.listen !== "function") return Promise.reject(OHNE_BRUECKE);
    try {
      return Promise.resolve(r.listen(ereignis, (x) => handler(nutzlast(x))));
    } catch (e) {
      return Promise.reject(fehlerText(e));
    }
  }

  // encodeURIComponent throws a URIError on a lone surrogate; the caller gets a text, as from
  // every other refusal.
  function kodiert(x) {
    try {
      return encodeURIComponent(x);
    } catch (_) {
      throw UNKODIERBAR;
    }
  }

  function text(x) {
    return x === undefined || x === null ? "" : String(x);
  }

  function seitenEreignis(name, detail) {
    try {
      document.dispatchEvent(new CustomEvent(name, { detail }));
    } catch (_) {
      // a listener's failure is not the seam's
    }
  }

  // ---- quit and focus ----

  let imHintergrund = false;
  let beendenLauf = null;
  const beantwortet = new Set();

  function warteHoechstens(arbeit, restMs) {
    let uhr;
    const frist = new Promise((f) => { uhr = setTimeout(f, Math.max(0, restMs)); });
    let lauf;
    try {
      lauf = Promise.resolve(arbeit()).catch(() => {});
    } catch (_) {
      lauf = Promise.resolve();
    }
    return Promise.race([lauf, frist]).finally(() => clearTimeout(uhr));
  }

  function bisNichtsAussteht(modul) {
    return new Promise((fertig) => {
      const sehen = () => {
        let offen = false;
        try { offen = Boolean(modul.ausstehend()); } catch (_) { offen = false; }
        if (!offen) fertig();
        else setTimeout(sehen, 25);
      };
      sehen();
    });
  }

  function modul(name) {
    const m = window[name];
    return m && (typeof m === "object" || typeof m === "function") ? m : null;
  }

  function schritte() {
    const lokal = modul("KelboLokal");
    const ordner = modul("KelboOrdner");
    const liste = [];
    if (lokal && typeof lokal.flush === "function") liste.push(() => lokal.flush());
    for (const name of ["KelboHefte", "KelboNotizen"]) {
      const m = modul(name);
      if (m && typeof m.ausstehend === "function") liste.push(() => bisNichtsAussteht(m));
    }
    if (ordner && typeof ordner.manifestSchreiben === "function") {
      liste.push(() => ordner.manifestSchreiben());
    }
    liste.push(() => nichtsImFlug());
    if (lokal && typeof lokal.flush === "function") liste.push(() => lokal.flush());
    return liste;
  }

  async function beendenAusfuehren(nr, grund, fristMs) {
    const ende = Date.now() + fristMs;
    imHintergrund = true;
    seitenEreignis("kelbo:hintergrund", { grund, ts: Date.now() });
    // Writes that listeners of the signal start after an await are in flight only after this turn.
    await warteHoechstens(() => new Promise((f) => setTimeout(f, 0)), fristMs);
    for (const schritt of schritte()) {
      const rest = ende - Date.now();
      if (rest <= 0) break;
      await warteHoechstens(schritt, rest);
    }
    beantwortet.add(nr);
    rufe("beenden_bereit", { nr }).catch(() => {});
  }

  function beendenAufruf(p) {
    if (beendenLauf) return beendenLauf;
    const e = p && typeof p === "object" ? p : {};
    const nr = typeof e.nr === "number" && Number.isFinite(e.nr) ? e.nr : 0;
    if (beantwortet.has(nr)) return Promise.resolve();
    const frist = typeof e.frist_ms === "number" && Number.isFinite(e.frist_ms) && e.frist_ms > 0
      ? e.frist_ms : FRIST_VORGABE_MS;
    beendenLauf = beendenAusfuehren(nr, e.grund, frist).finally(() => { beendenLauf = null; });
    return beendenLauf;
  }

  function sichtAufruf(p) {
    const hinten = p && typeof p === "object" ? p.hinten : undefined;
    if (hinten === true && !imHintergrund) {
      imHintergrund = true;
      seitenEreignis("kelbo:hintergrund", { grund: "fokus", ts: Date.now() });
    } else if (hinten === false && imHintergrund) {
      imHintergrund = false;
      seitenEreignis("kelbo:vordergrund", { grund: "fokus", ts: Date.now() });
    }
  }

  let beendenGehoert = false;

  function beendenHoeren() {
    if (beendenGehoert) return;
    beendenGehoert = true;
    abonnieren("kelbo-beenden", beendenAufruf).catch(() => {});
    abonnieren("kelbo-sicht", sichtAufruf).catch(() => {});
  }

  // ---- the folder epoch ----

  let epoche = null;
  let epocheAnfrage = null;
  let seiteHatGewechselt = false;

  function epocheBereit() {
    if (epoche !== null || seiteHatGewechselt) return Promise.resolve();
    if (!epocheAnfrage) {
      epocheAnfrage = rufe("ordner_wurzel", {})
        .then((a) => {
          const e = a && typeof a === "object" ? a.epoche : undefined;
          if (typeof e === "number" && Number.isFinite(e) && e > 0 && !seiteHatGewechselt) {
            epoche = e;
          }
        }, () => {})
        .finally(() => { epocheAnfrage = null; });
    }
    return epocheAnfrage;
  }

  function mitEpoche(argumente) {
    return epoche === null ? argumente : Object.assign({}, argumente, { epoche });
  }

  function seiteGewechselt() {
    return seiteHatGewechselt;
  }

  async function dateiBefehl(name, argumente, optionen) {
    if (seiteHatGewechselt) throw GEWECHSELT;
    await epocheBereit();
    if (seiteHatGewechselt) throw GEWECHSELT;
    if (name === "ordner_schreiben") {
      const kopf = Object.assign({}, optionen && optionen.headers);
      if (epoche !== null) kopf["x-kelbo-epoche"] = String(epoche);
      return rufe(name, argumente, { headers: kopf });
    }
    return rufe(name, mitEpoche(argumente), optionen);
  }

  // ---- the filesystem object of the folder capsule ----

  function base64Bytes(b64) {
    const roh = atob(String(b64).replace(/\s+/g, ""));
    const bytes = new Uint8Array(roh.length);
    for (let i = 0; i < roh.length; i++) bytes[i] = roh.charCodeAt(i);
    return bytes;
  }

  function alsBytes(data, encoding) {
    if (encoding !== undefined && encoding !== null && encoding !== "") {
      return new TextEncoder().encode(text(data));
    }
    try {
      return base64Bytes(text(data));
    } catch (_) {
      throw "Die Daten sind kein gültiges Base64";
    }
  }

  function optionen(o) {
    return o && typeof o === "object" ? o : {};
  }

  const filesystem = Object.freeze({
    readdir(o) {
      return dateiBefehl("ordner_readdir", { path: text(optionen(o).path) });
    },
    stat(o) {
      return dateiBefehl("ordner_stat", { path: text(optionen(o).path) });
    },
    async readFile(o) {
      const roh = await dateiBefehl("ordner_lesen", { path: text(optionen(o).path) });
      return { data: new Blob([roh]) };
    },
    async writeFile(o) {
      const { path, data, encoding } = optionen(o);
      const bytes = alsBytes(data, encoding);
      const antwort = await dateiBefehl("ordner_schreiben", bytes, {
        headers: { "x-kelbo-pfad": kodiert(text(path)) },
      });
      return Object.assign({ uri: path }, antwort);
    },
    deleteFile(o) {
      return dateiBefehl("ordner_loeschen", { path: text(optionen(o).path) });
    },
    mkdir(o) {
      return dateiBefehl("ordner_mkdir", { path: text(optionen(o).path) });
    },
    rmdir(o) {
      const { path, recursive } = optionen(o);
      return dateiBefehl("ordner_rmdir", { path: text(path), recursive: Boolean(recursive) });
    },
    rename(o) {
      const { from, to } = optionen(o);
      return dateiBefehl("ordner_rename", { from: text(from), to: text(to) });
    },
  });

  // ---- single files: save and open with ----

  async function bytesVon(quelle) {
    if (typeof quelle === "string") {
      const antwort = await fetch(quelle);
      if (!antwort.ok) throw "Die Datei ließ sich nicht laden (" + antwort.status + ")";
      return new Uint8Array(await antwort.arrayBuffer());
    }
    if (quelle && typeof quelle.arrayBuffer === "function") {
      return new Uint8Array(await quelle.arrayBuffer());
    }
    throw "Keine Datei zum Übergeben";
  }

  function namensKopf(name) {
    return { headers: { "x-kelbo-name": name === undefined || name === null ? "" : kodiert(String(name)) } };
  }

  async function herunterladen(quelle, name) {
    const bytes = await bytesVon(quelle);
    const a = await rufe("datei_speichern", bytes, namensKopf(name));
    return { ok: a.ok, weg: "desktop", abgebrochen: a.abgebrochen, datei: a.datei };
  }

  async function oeffnenMit(quelle, name) {
    const bytes = await bytesVon(quelle);
    const a = await rufe("datei_oeffnen", bytes, namensKopf(name));
    return { ok: a.ok, weg: "desktop", art: "oeffnen", geoeffnet: a.datei, abgebrochen: false };
  }

  // ---- folder list and folder choice ----

  function istObjekt(x) {
    return Object.prototype.toString.call(x) === "[object Object]";
  }

  function imWurzelWechsel(lauf) {
    const k = modul("KelboOrdner");
    if (k && typeof k.wurzelWechsel === "function") return Promise.resolve(k.wurzelWechsel(lauf));
    return lauf();
  }

  async function wechselnLauf(token, bestaetigt, fortschritt) {
    let beenden = null;
    try {
      beenden = await abonnieren("kelbo-ordner-umzug", (stand) => {
        if (typeof fortschritt !== "function") return;
        try { fortschritt(stand); } catch (_) { /* the move goes on */ }
      });
    } catch (_) {
      beenden = null;
    }
    try {
      return await rufe("ordner_wechseln", { token: text(token), bestaetigt: text(bestaetigt) });
    } finally {
      if (typeof beenden === "function") {
        try { Promise.resolve(beenden()).catch(() => {}); } catch (_) { /* ignored */ }
      }
    }
  }

  const ordner = Object.freeze({
    pfad() { return rufe("ordner_wurzel", {}); },
    stand() { return rufe("ordner_wurzel", {}); },
    liste() { return rufe("ordner_liste", {}); },
    async oeffnen(id) {
      await epocheBereit();
      const a = await rufe("ordner_oeffnen", { id: text(id) });
      if (a && a.ok === true && a.neuLaden === true) seiteHatGewechselt = true;
      return a;
    },
    ausListe(id) { return rufe("ordner_aus_liste", { id: text(id) }); },
    umbenennen(id, name) { return rufe("ordner_umbenennen", { id: text(id), name: text(name) }); },
    suchen(id) { return rufe("ordner_suchen", { id: text(id) }); },
    merken(id, wert) {
      return rufe("ordner_merken", { id: text(id), zusatz: istObjekt(wert) ? wert : {} });
    },
    hinzufuegen(weg, name) {
      return rufe("ordner_hinzufuegen", {
        weg: text(weg), name: name === undefined || name === null ? null : String(name),
      });
    },
    zeigen(id) {
      if (id === undefined || id === null) return rufe("ordner_zeigen", {});
      return rufe("ordner_zeigen", { id: String(id) });
    },
    waehlen(name, dialog) {
      if (name === undefined || name === null) return rufe("ordner_waehlen", {});
      return rufe("ordner_waehlen", { name: String(name), dialog: dialog === true });
    },
    wechseln(token, bestaetigt, fortschritt) {
      return imWurzelWechsel(() => wechselnLauf(token, bestaetigt, fortschritt));
    },
    aufgeben() {
      return imWurzelWechsel(() => rufe("ordner_aufgeben", { bestaetigt: "aufgeben" }));
    },
    abbrechen() { return rufe("ordner_umzug_abbrechen", {}); },
  });

  // ---- the folder watcher ----

  let beobachterAngefragt = false;
  let ordnerAbonniert = false;

  function einlesen(grund, meldung) {
    const k = modul("KelboOrdner");
    if (!k || typeof k.einlesen !== "function") return;
    try {
      Promise.resolve(k.einlesen(grund, meldung)).catch(() => {});
    } catch (_) {
      // the capsule's own failure
    }
  }

  function ordnerBeobachten() {
    const k = modul("KelboOrdner");
    if (!k || !k.konto || beobachterAngefragt) return Promise.resolve();
    beobachterAngefragt = true;
    if (!ordnerAbonniert) {
      ordnerAbonniert = true;
      abonnieren("kelbo-ordner", (m) => einlesen("beobachter", m)).catch(() => {
        ordnerAbonniert = false;
      });
    }
    return rufe("ordner_beobachten", {}).then(() => {}, () => { beobachterAngefragt = false; });
  }

  let ordnerHoererLief = false;

  function ordnerHoerer() {
    if (ordnerHoererLief) return;
    const k = modul("KelboOrdner");
    if (!k) return;
    ordnerHoererLief = true;
    window.addEventListener("focus", () => einlesen("fokus"));
    if (typeof k.beiErsterAenderung === "function") {
      try { k.beiErsterAenderung(ordnerBeobachten); } catch (_) { /* ignored */ }
    }
    ordnerBeobachten();
  }

  // ---- notices ----

  function hinweisZeigen(de, en) {
    if (!document.body || typeof document.createElement !== "function") return;
    const kasten = document.createElement("div");
    kasten.className = "kelbo-hinweis";
    kasten.setAttribute("role", "status");
    for (const [sprache, inhalt] of [["de", de], ["en", en]]) {
      const s = document.createElement("span");
      s.setAttribute("lang", sprache);
      s.textContent = inhalt;
      kasten.appendChild(s);
    }
    document.body.prepend(kasten);
  }

  let wacheGefragt = false;

  function pruefeWache() {
    if (wacheGefragt) return Promise.resolve();
    wacheGefragt = true;
    return rufe("speicher_wache", {}).then((b) => {
      if (b === null || b === undefined) return;
      const vorher = b.vorher ? b.vorher.idb : "?";
      const jetzt = b.jetzt ? b.jetzt.idb : "?";
      hinweisZeigen(
        "Der Speicher der App auf diesem Gerät ist seit dem letzten Start verschwunden (vorher "
          + vorher + " Datenbanken, jetzt " + jetzt + "). Protokoll: " + b.protokoll,
        "The app's storage on this device has vanished since the last start (before "
          + vorher + " databases, now " + jetzt + "). Log: " + b.protokoll);
    }, () => {});
  }

  let versionGefragt = false;

  async function pruefeVersion() {
    if (versionGefragt) return;
    versionGefragt = true;
    try {
      const origin = KELBO_DESKTOP.origin;
      if (!/^https:\/\/[^/]+$/.test(origin)) return;
      const antwort = await fetch(origin + "/version.json", { cache: "no-store" });
      if (!antwort.ok) return;
      const inhalt = await antwort.json();
      const mindestens = Date.parse(inhalt && inhalt.mindestens);
      const gebaut = Date.parse(KELBO_DESKTOP.datum);
      if (Number.isFinite(mindestens) && Number.isFinite(gebaut) && mindestens > gebaut) {
        hinweisZeigen(
          "Es gibt eine neuere Version von Kelbo — bitte aktualisiere die App.",
          "A newer version of Kelbo is out — please update the app.");
      }
    } catch (_) {
      // offline or no such file: nothing to say
    }
  }

  // ---- links ----

  const ENDUNGEN = {
    "application/pdf": ".pdf", "image/png": ".png", "image/jpeg": ".jpg",
    "image/svg+xml": ".svg", "audio/mpeg": ".mp3", "audio/mp4": ".m4a", "audio/x-m4a": ".m4a",
    "audio/webm": ".webm", "video/webm": ".webm", "text/plain": ".txt", "application/zip": ".zip",
  };

  function istBlobOderData(adresse) {
    return /^(blob|data):/i.test(adresse);
  }

  function neuesFenster(ziel) {
    if (!ziel) return false;
    return !["_self", "_parent", "_top"].includes(ziel.toLowerCase());
  }

  function seiteDerApp(adresse) {
    const hier = String(location.href).replace(/[?#].*$/, "");
    const ordnerDerSeite = hier.slice(0, hier.lastIndexOf("/") + 1);
    if (!adresse.startsWith(ordnerDerSeite)) return false;
    return /\.html$/i.test(adresse.replace(/[?#].*$/, ""));
  }

  async function vorschauOeffnen(adresse, name) {
    const antwort = await fetch(adresse);
    if (!antwort.ok) return;
    const blob = await antwort.blob();
    let dateiname = name;
    if (!dateiname) {
      const typ = String(blob.type || "").split(";")[0].trim().toLowerCase();
      dateiname = "Kelbo-Vorschau" + (ENDUNGEN[typ] || "");
    }
    await oeffnenMit(blob, dateiname);
  }

  function linkKlick(e) {
    if (e.defaultPrevented || e.button !== 0) return;
    const t = e.target;
    const a = t && typeof t.closest === "function" ? t.closest("a[href]") : null;
    if (!a) return;
    let adresse;
    try {
      const roh = typeof a.href === "string" ? a.href : a.getAttribute("href");
      adresse = new URL(roh, location.href).href;
    } catch (_) {
      return;
    }
    const download = a.hasAttribute("download") ? a.getAttribute("download") : null;
    if (download !== null && istBlobOderData(adresse)) {
      e.preventDefault();
      herunterladen(adresse, download || "kelbo-datei").catch(() => {});
      return;
    }
    if (!neuesFenster(a.getAttribute("target"))) return;
    if (seiteDerApp(adresse)) {
      e.preventDefault();
      location.href = adresse;
    } else if (istBlobOderData(adresse)) {
      e.preventDefault();
      vorschauOeffnen(adresse, download).catch(() => {});
    } else if (/^(https?|mailto):/i.test(adresse)) {
      e.preventDefault();
      rufe("extern_oeffnen", { url: adresse }).catch(() => {});
    }
  }

  // ---- publish and start ----

  window.KELBO_DESKTOP = KELBO_DESKTOP;
  window.KelboHuelle = Object.freeze({
    get brueckeDa() { return brueckeDa(); },
    get imFlug() { return imFlug; },
    rufe,
    filesystem,
    herunterladen,
    oeffnenMit,
    ordner,
    epocheBereit,
    mitEpoche,
    seiteGewechselt,
    ordnerBeobachten,
    beendenAufruf,
    sichtAufruf,
  });

  beendenHoeren();
  document.addEventListener("click", linkKlick, true);

  function nachDemLaden() {
    setTimeout(pruefeWache, 1500);
    setTimeout(pruefeVersion, 4000);
    ordnerHoerer();
  }

  if (document.readyState === "complete") nachDemLaden();
  else window.addEventListener("load", nachDemLaden, { once: true });
})();

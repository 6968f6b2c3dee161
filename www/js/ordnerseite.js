// The shell's small folder page: the data-root report, the folder list, the open folder's files,
// the choice of another data folder and the watcher. It reaches the shell only through
// `KelboHuelle`, and stands in for the folder capsule that the seam looks for (`KelboOrdner`).
(function () {
  "use strict";

  const H = window.KelboHuelle;
  const $ = (id) => document.getElementById(id);

  const sprache = /^de\b/i.test(navigator.language || "de") ? "de" : "en";
  document.documentElement.lang = sprache;

  // ---- showing texts and answers ----

  function zwei(de, en) {
    const f = document.createDocumentFragment();
    for (const [l, t] of [["de", de], ["en", en === undefined ? de : en]]) {
      const s = document.createElement("span");
      s.lang = l;
      s.textContent = t;
      f.appendChild(s);
    }
    return f;
  }

  function fehlerText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }

  // One place for the answer to the last action, fixed at the foot of the window (see seite.css).
  function melden(art, de, en) {
    const m = $("meldung");
    m.className = "meldung " + art;
    m.replaceChildren(zwei(de, en));
  }

  function meldungLoeschen() {
    const m = $("meldung");
    m.className = "meldung";
    m.replaceChildren();
  }

  // Sizes in decimal units, as file managers show them: "999 B", "1,5 KB", "184 MB".
  const EINHEITEN = [["B", 1], ["KB", 1e3], ["MB", 1e6], ["GB", 1e9]];

  function groesse(n) {
    if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
    for (let i = 0; i < EINHEITEN.length; i++) {
      const [einheit, faktor] = EINHEITEN[i];
      const stellen = i > 0 && n / faktor < 10 ? 1 : 0;
      const wert = Number((n / faktor).toFixed(stellen));
      if (wert < 1000 || i === EINHEITEN.length - 1) {
        return new Intl.NumberFormat(sprache, { maximumFractionDigits: stellen }).format(wert) + " " + einheit;
      }
    }
    return "—";
  }

  // A refusal record {code, de, en} of the native side.
  function ablehnungMelden(m) {
    melden("fehler", m.de || m.code, m.en || m.code);
  }

  function antwortZeigen(x) {
    let t;
    if (x instanceof ArrayBuffer) t = x.byteLength + " Bytes";
    else if (x === undefined) t = "";
    else t = JSON.stringify(x, null, 2);
    $("ausgabe").textContent = t;
  }

  // Every action starts without the answer of the one before.
  async function tue(arbeit) {
    meldungLoeschen();
    try {
      await arbeit();
    } catch (e) {
      const t = fehlerText(e);
      antwortZeigen(t);
      melden("fehler", t, t);
    }
  }

  function knopf(id, arbeit) {
    $(id).addEventListener("click", () => tue(arbeit));
  }

  function zeit(ms) {
    if (typeof ms !== "number" || ms <= 0) return "—";
    return new Date(ms).toLocaleString(sprache);
  }

  function standZeigen(dl, paare) {
    dl.replaceChildren();
    for (const [de, en, wert] of paare) {
      const dt = document.createElement("dt");
      dt.appendChild(zwei(de, en));
      const dd = document.createElement("dd");
      if (wert instanceof Node) dd.appendChild(wert);
      else dd.textContent = wert === null || wert === undefined || wert === "" ? "—" : String(wert);
      dl.append(dt, dd);
    }
  }

  function jaNein(b) {
    return b ? zwei("ja", "yes") : zwei("nein", "no");
  }

  // ---- data root ----

  async function wurzelLaden(antwortAuch = true) {
    const w = await H.ordner.stand();
    if (antwortAuch) antwortZeigen(w);
    const konto = w.konto || {};
    const aktiv = w.aktiv ? w.aktiv.name + " (" + w.aktiv.id + ")" : null;
    const letzter = Array.isArray(w.vermerke) && w.vermerke.length
      ? w.vermerke[w.vermerke.length - 1] : null;
    standZeigen($("wurzel-stand"), [
      ["Offener Ordner", "Open folder", w.pfad],
      ["Erreichbar", "Reachable", jaNein(w.erreichbar)],
      ["Fehler", "Error", w.fehler],
      ["Listeneintrag", "List entry", aktiv],
      ["Ordner des Kontos", "Account folder",
        (konto.pfad || "—") + (konto.erreichbar ? "" : " ✗")],
      ["Vorgabe", "Default", w.vorgabe],
      ["Selbst gewählt", "Chosen", jaNein(w.gewaehlt)],
      ["Wechsel läuft", "Switch running", jaNein(w.laeuft)],
      ["Epoche", "Epoch", w.epoche],
      ["Letzter Wechsel", "Last switch",
        letzter ? letzter.art + ": " + letzter.von + " → " + letzter.nach : null],
      ["Aufgegeben", "Given up", Array.isArray(w.verlassen) && w.verlassen.length
        ? w.verlassen.map((v) => v.pfad + (v.da ? " ✓" : " ✗")).join(", ") : null],
    ]);
  }

  // ---- folder list ----

  const ZUSTAND = {
    da: ["da", "present"],
    nicht_gefunden: ["nicht gefunden", "not found"],
    mehrdeutig: ["doppelt vorhanden", "found twice"],
    ist_konto: ["ist der Kontoordner", "is the account folder"],
  };

  function listenKnopf(aktion, id, de, en, arbeit) {
    const b = document.createElement("button");
    b.type = "button";
    b.id = aktion + "-" + id;
    b.appendChild(zwei(de, en));
    b.addEventListener("click", () => tue(arbeit));
    return b;
  }

  function listenErgebnis(a, de, en) {
    antwortZeigen(a);
    if (a && a.ok) melden("ok", de, en);
    else if (a && a.fehler) ablehnungMelden(a.fehler);
  }

  function hinzugefuegt(a) {
    antwortZeigen(a);
    if (a.abgebrochen) return melden("leise", "Abgebrochen.", "Cancelled.");
    if (a.abgelehnt) return ablehnungMelden(a.abgelehnt);
    const name = a.eintrag ? a.eintrag.name : "";
    const b = a.befund;
    const inhalt = b ? " (" + b.dateien + " / " + b.ordner + ")" : "";
    melden("ok", "In der Liste: " + name + inhalt, "In the list: " + name + inhalt);
    return listeLaden();
  }

  async function listeLaden() {
    const st = await H.ordner.liste();
    const zeilen = $("liste-zeilen");
    zeilen.replaceChildren();
    for (const e of st.ordner || []) {
      const tr = document.createElement("tr");
      tr.id = "eintrag-" + e.id;
      if (e.id === st.aktiv) tr.className = "offen";
      const z = ZUSTAND[e.zustand] || [e.zustand, e.zustand];
      const zellen = [
        document.createTextNode(e.name + (e.id === st.aktiv ? " ●" : "")),
        document.createTextNode(e.ort || "—"),
        zwei(z[0], z[1]),
        document.createTextNode(e.wolke ? "☁ " + e.wolke : "—"),
      ];
      for (const inhalt of zellen) {
        const td = document.createElement("td");
        td.appendChild(inhalt);
        tr.appendChild(td);
      }
      const td = document.createElement("td");
      const reihe = document.createElement("div");
      reihe.className = "knoepfe zeile";
      td.appendChild(reihe);
      reihe.append(
        listenKnopf("oeffnen", e.id, "Öffnen", "Open", () => oeffnen(e.id)),
        listenKnopf("zeigen", e.id, "Zeigen", "Show", async () => {
          antwortZeigen(await H.ordner.zeigen(e.id));
          melden("ok", "Im Dateimanager gezeigt: " + e.name, "Shown in the file manager: " + e.name);
        }),
        listenKnopf("suchen", e.id, "Suchen …", "Find …", async () => {
          await hinzugefuegt(await H.ordner.suchen(e.id));
        }),
        listenKnopf("umbenennen", e.id, "Umbenennen", "Rename", async () => {
          listenErgebnis(await H.ordner.umbenennen(e.id, $("liste-name").value), "Umbenannt.", "Renamed.");
          await listeLaden();
        }),
        listenKnopf("merken", e.id, "Zusatz merken", "Store extra", async () => {
          let wert;
          try {
            wert = JSON.parse($("liste-zusatz").value);
          } catch (_) {
            return melden("fehler", "Der Zusatz ist kein gültiges JSON.", "The extra data is not valid JSON.");
          }
          listenErgebnis(await H.ordner.merken(e.id, wert), "Gemerkt.", "Stored.");
          return listeLaden();
        }),
        listenKnopf("entfernen", e.id, "Aus der Liste", "Remove", async () => {
          listenErgebnis(await H.ordner.ausListe(e.id), "Aus der Liste genommen.", "Removed from the list.");
          await listeLaden();
        }),
      );
      tr.appendChild(td);
      zeilen.appendChild(tr);
    }
    return st;
  }

  async function oeffnen(id) {
    const a = await H.ordner.oeffnen(id);
    antwortZeigen(a);
    if (!a.ok) return ablehnungMelden(a.fehler || {});
    if (!a.neuLaden) return melden("leise", "Dieser Ordner ist schon offen.", "This folder is already open.");
    melden("ok", "Ordner geöffnet — die Seite lädt neu.", "Folder opened — the page reloads.");
    location.reload();
  }

  // ---- files ----

  let ort = "";
  let wechselLaeuft = false;
  let ersteAenderung = null;

  function verbinden(a, b) {
    return a ? a + "/" + b : b;
  }

  function letzterTeil(p) {
    const teile = String(p).split("/").filter(Boolean);
    return teile.length ? teile[teile.length - 1] : "";
  }

  function geaendert() {
    const f = ersteAenderung;
    ersteAenderung = null;
    if (f) f();
  }

  async function dateienLaden() {
    if (wechselLaeuft) return;
    $("ort").textContent = "/" + ort;
    const { files } = await H.filesystem.readdir({ path: ort });
    const zeilen = $("datei-zeilen");
    zeilen.replaceChildren();
    files.forEach((f, i) => {
      const tr = document.createElement("tr");
      const name = document.createElement("button");
      name.type = "button";
      name.className = "dateiname";
      name.id = "datei-" + i;
      name.dataset.name = f.name;
      name.textContent = f.name + (f.type === "directory" ? "/" : "");
      name.addEventListener("click", () => tue(async () => {
        if (f.type === "directory") {
          ort = verbinden(ort, f.name);
          await dateienLaden();
        } else {
          $("datei-pfad").value = verbinden(ort, f.name);
        }
      }));
      const art = f.type === "directory" ? zwei("Ordner", "folder") : zwei("Datei", "file");
      const zellen = [name, art, document.createTextNode(f.type === "directory" ? "" : groesse(f.size)),
        document.createTextNode(zeit(f.mtime))];
      for (const inhalt of zellen) {
        const td = document.createElement("td");
        td.appendChild(inhalt);
        tr.appendChild(td);
      }
      zeilen.appendChild(tr);
    });
  }

  function pfad() {
    return $("datei-pfad").value;
  }

  async function dateiLesen() {
    const { data } = await H.filesystem.readFile({ path: pfad() });
    return data;
  }

  // ---- choosing another data folder ----

  let token = null;

  function wahlZeigen(a) {
    antwortZeigen(a);
    $("wahl-befund").replaceChildren();
    if (a.abgebrochen) return melden("leise", "Abgebrochen.", "Cancelled.");
    if (a.abgelehnt) return ablehnungMelden(a.abgelehnt);
    token = a.token;
    const b = a.befund || {};
    const wort = a.bestaetigung;
    standZeigen($("wahl-befund"), [
      ["Gewählt", "Chosen", b.pfad],
      ["Bisher", "Until now", a.alt],
      ["Befund", "Verdict", b.art],
      ["Dateien / Ordner", "Files / folders", b.dateien + " / " + b.ordner + (b.gekuerzt ? " +" : "")],
      ["Schon ein Kelbo-Ordner", "Already a Kelbo folder", jaNein(b.kelbo)],
      ["Bestätigung", "Confirmation", wort],
    ]);
    melden("leise",
      "Zum Bestätigen „" + wort + "“ eingeben und „Wechseln“ drücken.",
      "Type “" + wort + "” to confirm and press “Switch”.");
  }

  function fortschritt(s) {
    const balken = $("umzug-balken");
    const gesamt = s.gesamt_bytes || s.gesamt || 1;
    balken.max = gesamt;
    balken.value = s.gesamt_bytes ? s.bytes : s.dateien;
    $("umzug-stand").textContent =
      s.dateien + " / " + s.gesamt + " · " + groesse(s.bytes) + " / " + groesse(s.gesamt_bytes);
  }

  // The outcome of a switch stays on screen even when reading the new state fails. The verdict
  // and its confirmation belonged to the choice just used up.
  function nachDemWechsel() {
    ort = "";
    $("wahl-befund").replaceChildren();
    $("wahl-wort").value = "";
    return Promise.all([wurzelLaden(false).catch(() => {}), listeLaden().catch(() => {}),
      dateienLaden().catch(() => {})]);
  }

  async function wechseln() {
    if (!token) return melden("fehler", "Erst einen Ordner wählen.", "Choose a folder first.");
    const t = token;
    token = null;
    $("umzug-balken").value = 0;
    $("umzug-stand").textContent = "";
    const a = await H.ordner.wechseln(t, $("wahl-wort").value, fortschritt);
    antwortZeigen(a);
    if (a.ok) {
      const extra = a.papierkorb ? " Der alte Ordner liegt im Papierkorb." : "";
      const extraEn = a.papierkorb ? " The old folder is in the trash." : "";
      melden("ok", "Kelbo nutzt jetzt " + a.pfad + "." + extra, "Kelbo now uses " + a.pfad + "." + extraEn);
    } else if (a.abgebrochen) {
      melden("leise", "Der Umzug wurde abgebrochen.", "The move was cancelled.");
    } else {
      melden("fehler", a.fehler, a.fehler);
    }
    await nachDemWechsel();
  }

  async function aufgeben() {
    if ($("aufgeben-wort").value !== "aufgeben") {
      return melden("fehler", "Zum Aufgeben „aufgeben“ eingeben.", "Type “aufgeben” to give up.");
    }
    const a = await H.ordner.aufgeben();
    antwortZeigen(a);
    if (!a.ok) return melden("fehler", a.fehler, a.fehler);
    melden("ok", "Aufgegeben. Kelbo nutzt wieder " + a.pfad + ".", "Given up. Kelbo uses " + a.pfad + " again.");
    return nachDemWechsel();
  }

  // ---- the folder capsule's hooks for the seam ----

  window.KelboOrdner = Object.freeze({
    konto: true,
    einlesen(grund, meldung) {
      if (grund === "beobachter" && meldung) {
        const li = document.createElement("li");
        const pfade = Array.isArray(meldung.pfade) ? meldung.pfade.join(", ") : "";
        li.textContent = new Date().toLocaleTimeString(sprache) + " · " + meldung.n + " · " + pfade;
        $("beobachter-log").prepend(li);
      }
      return dateienLaden().catch(() => {});
    },
    beiErsterAenderung(f) {
      ersteAenderung = f;
    },
    async wurzelWechsel(lauf) {
      wechselLaeuft = true;
      try {
        return await lauf();
      } finally {
        wechselLaeuft = false;
      }
    },
  });

  // ---- wiring ----

  knopf("wurzel-laden", () => wurzelLaden());
  knopf("wurzel-zeigen", async () => {
    antwortZeigen(await H.ordner.zeigen());
    melden("ok", "Im Dateimanager gezeigt.", "Shown in the file manager.");
  });
  knopf("liste-laden", listeLaden);
  knopf("hinzufuegen-neu", async () => hinzugefuegt(await H.ordner.hinzufuegen("neu", $("neu-name").value)));
  knopf("hinzufuegen-vorhanden", async () => hinzugefuegt(await H.ordner.hinzufuegen("vorhanden")));

  knopf("ort-hoch", () => {
    ort = ort.split("/").slice(0, -1).join("/");
    return dateienLaden();
  });
  knopf("ort-laden", dateienLaden);
  knopf("datei-lesen", async () => {
    const data = await dateiLesen();
    $("datei-inhalt").value = await data.text();
    antwortZeigen({ size: data.size });
    melden("ok", "Gelesen: " + groesse(data.size), "Read: " + groesse(data.size));
  });
  knopf("datei-schreiben", async () => {
    const a = await H.filesystem.writeFile({ path: pfad(), data: $("datei-inhalt").value, encoding: "utf8" });
    antwortZeigen(a);
    melden("ok", "Geschrieben: " + groesse(a.size), "Written: " + groesse(a.size));
    geaendert();
    await dateienLaden();
  });
  knopf("datei-stat", async () => antwortZeigen(await H.filesystem.stat({ path: pfad() })));
  knopf("datei-loeschen", async () => {
    antwortZeigen(await H.filesystem.deleteFile({ path: pfad() }));
    melden("ok", "In den Papierkorb gelegt.", "Moved to the trash.");
    geaendert();
    await dateienLaden();
  });
  knopf("ordner-anlegen", async () => {
    antwortZeigen(await H.filesystem.mkdir({ path: pfad() }));
    melden("ok", "Ordner angelegt: " + pfad(), "Folder created: " + pfad());
    geaendert();
    await dateienLaden();
  });
  knopf("ordner-entfernen", async () => {
    const a = await H.filesystem.rmdir({ path: pfad(), recursive: $("ordner-rekursiv").checked });
    antwortZeigen(a);
    if (a === "papierkorb") melden("ok", "In den Papierkorb gelegt.", "Moved to the trash.");
    else melden("ok", "Entfernt.", "Removed.");
    geaendert();
    await dateienLaden();
  });
  knopf("datei-umbenennen", async () => {
    const von = pfad();
    const nach = $("umbenennen-ziel").value;
    antwortZeigen(await H.filesystem.rename({ from: von, to: nach }));
    melden("ok", "Umbenannt: " + von + " → " + nach, "Renamed: " + von + " → " + nach);
    geaendert();
    await dateienLaden();
  });
  knopf("datei-speichern", async () => {
    const a = await H.herunterladen(await dateiLesen(), letzterTeil(pfad()));
    antwortZeigen(a);
    if (a.abgebrochen) melden("leise", "Abgebrochen.", "Cancelled.");
    else melden("ok", "Gespeichert: " + a.datei, "Saved: " + a.datei);
  });
  knopf("datei-oeffnen-mit", async () => {
    antwortZeigen(await H.oeffnenMit(await dateiLesen(), letzterTeil(pfad())));
  });

  knopf("waehlen", async () => wahlZeigen(await H.ordner.waehlen()));
  knopf("waehlen-name", async () =>
    wahlZeigen(await H.ordner.waehlen($("wahl-name").value, $("wahl-dialog").checked)));
  knopf("wechseln", wechseln);
  knopf("umzug-abbrechen", async () => {
    const b = await H.ordner.abbrechen();
    antwortZeigen(b);
    if (b) melden("leise", "Abbruch angefordert.", "Cancel requested.");
    else melden("leise", "Es läuft kein Wechsel.", "No switch is running.");
  });
  knopf("aufgeben", aufgeben);

  knopf("beobachten", async () => {
    const a = await H.rufe("ordner_beobachten", {});
    antwortZeigen(a);
    $("beobachter-stand").replaceChildren(a.neu
      ? zwei("Gestartet auf " + a.pfad, "Started on " + a.pfad)
      : zwei("Läuft schon auf " + a.pfad, "Already running on " + a.pfad));
  });

  if (!H || !H.brueckeDa) {
    melden("fehler", "Diese Seite braucht die Desktop-App von Kelbo.", "This page needs the Kelbo desktop app.");
    return;
  }
  tue(() => wurzelLaden());
  tue(listeLaden);
  tue(dateienLaden);
})();

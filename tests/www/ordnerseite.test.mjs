// The folder page (www/js/ordnerseite.js) on a small stand-in document: its answers, what it
// clears, what it reads again, and how it writes sizes.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const hier = path.dirname(fileURLToPath(import.meta.url));
const QUELLE = fs.readFileSync(path.join(hier, "../../www/js/ordnerseite.js"), "utf8");

class Knoten {
  constructor(tag) {
    this.tag = tag;
    this.kinder = [];
    this.eigenerText = "";
    this.hoerer = {};
    this.dataset = {};
    this.className = "";
    this.value = "";
    this.checked = false;
  }
  get textContent() { return this.eigenerText + this.kinder.map((k) => k.textContent).join(""); }
  set textContent(t) { this.eigenerText = String(t); this.kinder = []; }
  einfuegen(k) { return k.tag === "#fragment" ? k.kinder : [k]; }
  appendChild(k) { this.kinder.push(...this.einfuegen(k)); return k; }
  append(...ks) { for (const k of ks) this.appendChild(k); }
  prepend(k) { this.kinder.unshift(...this.einfuegen(k)); }
  replaceChildren(...ks) { this.eigenerText = ""; this.kinder = []; this.append(...ks); }
  addEventListener(art, f) { (this.hoerer[art] ??= []).push(f); }
  click() { for (const f of this.hoerer.click ?? []) f({}); }
  // The text a reader of this language sees: spans of the other language are hidden.
  sichtbar(sprache) {
    if (this.lang && this.lang !== sprache) return "";
    return this.eigenerText + this.kinder.map((k) => k.sichtbar(sprache)).join("");
  }
  alle() { return [this, ...this.kinder.flatMap((k) => k.alle())]; }
}

class TextKnoten extends Knoten {
  constructor(t) { super("#text"); this.eigenerText = String(t); }
}

async function ruhe(runden = 20) {
  for (let i = 0; i < runden; i++) await new Promise((r) => setImmediate(r));
}

const DATEN = { pfad: "/home/u/Documents/Kelbo", erreichbar: true, konto: { pfad: "/home/u/Documents/Kelbo", erreichbar: true }, epoche: 1 };

// The page on a fresh document, with the seam's operations answered by `ops` (over defaults).
function seite({ sprache = "en", ops = {} } = {}) {
  const elemente = new Map();
  const document = {
    documentElement: {},
    getElementById(id) {
      // Rows and their buttons exist only inside the elements they were put into.
      for (const e of elemente.values()) {
        const gefunden = e.alle().find((k) => k.id === id && k !== e);
        if (gefunden) return gefunden;
      }
      if (!elemente.has(id)) {
        const k = new Knoten("#" + id);
        k.id = id;
        elemente.set(id, k);
      }
      return elemente.get(id);
    },
    createElement: (tag) => new Knoten(tag),
    createTextNode: (t) => new TextKnoten(t),
    createDocumentFragment: () => new Knoten("#fragment"),
  };
  const aufrufe = [];
  const zaehle = (name, f) => (...a) => { aufrufe.push(name); return Promise.resolve().then(() => f(...a)); };
  const stand = { ordner: [{ id: "konto", name: "Kelbo", ort: DATEN.pfad, zustand: "ist_konto" }], aktiv: "konto" };
  const vorgabe = {
    "ordner.stand": () => DATEN,
    "ordner.liste": () => stand,
    "ordner.zeigen": () => null,
    "ordner.wechseln": () => ({ ok: true, pfad: "/neu" }),
    "ordner.waehlen": () => ({ token: "t1", bestaetigung: "umzug", befund: { pfad: "/neu", art: "leer", dateien: 0, ordner: 0 } }),
    "filesystem.readdir": () => ({ files: [] }),
    "filesystem.mkdir": () => null,
    "filesystem.rename": () => null,
    "filesystem.stat": () => ({ size: 1 }),
  };
  const alle = { ...vorgabe, ...ops };
  const H = { brueckeDa: true, ordner: {}, filesystem: {} };
  for (const [name, f] of Object.entries(alle)) {
    const [teil, op] = name.split(".");
    H[teil][op] = zaehle(name, f);
  }
  const window = { KelboHuelle: H };
  const kontext = {
    window, document, navigator: { language: sprache }, location: { reload() {} },
    Node: Knoten, Intl, JSON, Promise, Date, ArrayBuffer, Number, String, Array, Object,
  };
  vm.runInNewContext(QUELLE, kontext);
  const $ = (id) => document.getElementById(id);
  return {
    $, aufrufe, stand,
    meldung: () => $("meldung").sichtbar(sprache),
    art: () => $("meldung").className,
    knopf: (id) => $(id).click(),
    zeilen: (id) => $(id).kinder.map((tr) => tr.kinder.map((td) => td.sichtbar(sprache))),
  };
}

describe("sizes", () => {
  const faelle = [
    [0, "0 B", "0 B"],
    [999, "999 B", "999 B"],
    [1000, "1 KB", "1 KB"],
    [1500, "1.5 KB", "1,5 KB"],
    [999_999, "1 MB", "1 MB"],
    [184_000_000, "184 MB", "184 MB"],
    [300_000_010, "300 MB", "300 MB"],
    [5_250_000_000, "5.3 GB", "5,3 GB"],
    [4_000_000_000_000, "4,000 GB", "4.000 GB"],
  ];

  for (const sprache of ["en", "de"]) {
    test(`the listing writes file sizes with units (${sprache})`, async () => {
      const files = faelle.map(([n], i) => ({ name: "f" + i, type: "file", size: n, mtime: 0 }));
      files.push({ name: "Kurs", type: "directory", size: 4096, mtime: 0 });
      const s = seite({ sprache, ops: { "filesystem.readdir": () => ({ files }) } });
      await ruhe();
      const groessen = s.zeilen("datei-zeilen").map((z) => z[2]);
      const erwartet = faelle.map(([, en, de]) => (sprache === "de" ? de : en));
      assert.deepEqual(groessen, [...erwartet, ""]);
    });
  }

  test("the move's progress reads as files and sizes, not raw bytes", async () => {
    let weiter;
    const s = seite({
      ops: {
        "ordner.wechseln": (token, wort, fortschritt) => {
          fortschritt({ dateien: 3, gesamt: 7, bytes: 184_000_000, gesamt_bytes: 300_000_010 });
          return new Promise((r) => { weiter = r; });
        },
      },
    });
    await ruhe();
    s.knopf("waehlen");
    await ruhe();
    s.$("wahl-wort").value = "umzug";
    s.knopf("wechseln");
    await ruhe();
    assert.equal(s.$("umzug-stand").textContent, "3 / 7 · 184 MB / 300 MB");
    weiter({ ok: true, pfad: "/neu" });
    await ruhe();
  });
});

describe("the answer to an action", () => {
  // Each of these actions, after a failed one, shows its own answer and not the failure.
  const faelle = [
    ["ordner-anlegen", "Folder created: Kurs/neu"],
    ["datei-umbenennen", "Renamed: Kurs/neu → Kurs/alt"],
    ["wurzel-zeigen", "Shown in the file manager."],
    ["zeigen-konto", "Shown in the file manager: Kelbo"],
    ["datei-stat", ""],
  ];
  for (const [knopf, text] of faelle) {
    test(`${knopf} replaces the message of the action before it`, async () => {
      const s = seite({ ops: { "ordner.aufgeben": () => ({ ok: false, fehler: "Nicht möglich" }) } });
      await ruhe();
      s.$("aufgeben-wort").value = "aufgeben";
      s.knopf("aufgeben");
      await ruhe();
      assert.equal(s.meldung(), "Nicht möglich");
      s.$("datei-pfad").value = "Kurs/neu";
      s.$("umbenennen-ziel").value = "Kurs/alt";
      s.knopf(knopf);
      await ruhe();
      assert.equal(s.meldung(), text);
      assert.doesNotMatch(s.art(), /fehler/);
    });
  }

  test("a refusal of the same action shows as a failure", async () => {
    const s = seite({ ops: { "filesystem.mkdir": () => Promise.reject("Gibt es schon") } });
    await ruhe();
    s.$("datei-pfad").value = "Kurs";
    s.knopf("ordner-anlegen");
    await ruhe();
    assert.equal(s.meldung(), "Gibt es schon");
    assert.match(s.art(), /fehler/);
  });
});

describe("after a switch", () => {
  for (const [fall, antwort] of [
    ["that succeeded", { ok: true, pfad: "/neu" }],
    ["that failed", { ok: false, fehler: "Der Ordner ist nicht leer" }],
  ]) {
    test(`${fall}, the folder list is read again and the used verdict goes`, async () => {
      const s = seite({ ops: { "ordner.wechseln": () => antwort } });
      await ruhe();
      s.knopf("waehlen");
      await ruhe();
      assert.match(s.$("wahl-befund").sichtbar("en"), /umzug/);
      const vorher = s.aufrufe.filter((n) => n === "ordner.liste").length;
      s.stand.ordner = [{ id: "konto", name: "Kelbo", ort: "/neu", zustand: "ist_konto" }];
      s.$("wahl-wort").value = "umzug";
      s.knopf("wechseln");
      await ruhe();
      assert.equal(s.aufrufe.filter((n) => n === "ordner.liste").length, vorher + 1);
      assert.equal(s.zeilen("liste-zeilen")[0][1], "/neu");
      assert.equal(s.$("wahl-befund").kinder.length, 0);
      assert.equal(s.$("wahl-wort").value, "");
    });
  }
});

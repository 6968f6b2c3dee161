// Loads www/js/desktop.js into a fresh script context with a fake framework object, window and
// document, so that the seam can be driven without a browser.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const hier = path.dirname(fileURLToPath(import.meta.url));
const QUELLE = fs.readFileSync(path.join(hier, "../../www/js/desktop.js"), "utf8");

export const GEWECHSELT =
  "gewechselt: Ein anderer Kelbo-Ordner ist jetzt offen — diese Seite muss neu laden.";

// The framework's global script object: records every call, answers from a table.
export class FakeRahmen {
  constructor() {
    this.aufrufe = [];
    this.hoerer = new Map();
    this.beendet = [];
    this.antworten = {};
  }

  invoke(name, body, optionen) {
    this.aufrufe.push({ name, body, optionen });
    return Promise.resolve().then(() => {
      const a = this.antworten[name];
      return typeof a === "function" ? a(body, optionen) : a ?? null;
    });
  }

  listen(ereignis, handler) {
    if (!this.hoerer.has(ereignis)) this.hoerer.set(ereignis, []);
    this.hoerer.get(ereignis).push(handler);
    return Promise.resolve(() => {
      this.beendet.push(ereignis);
      const liste = this.hoerer.get(ereignis);
      liste.splice(liste.indexOf(handler), 1);
    });
  }

  senden(ereignis, nutzlast) {
    for (const h of [...(this.hoerer.get(ereignis) ?? [])]) h(nutzlast);
  }

  namen() {
    return this.aufrufe.map((a) => a.name);
  }

  von(name) {
    return this.aufrufe.filter((a) => a.name === name);
  }
}

function element(tag) {
  return {
    tag, attribute: {}, kinder: [], textContent: "", className: "",
    setAttribute(n, w) { this.attribute[n] = String(w); },
    appendChild(k) { this.kinder.push(k); return k; },
    prepend(k) { this.kinder.unshift(k); },
    get text() { return this.textContent + this.kinder.map((k) => k.text).join("|"); },
  };
}

// A link as the click handler sees it: closest() finds it from the click target.
export function link({ href, target = null, download = null }) {
  const attr = { href, target, download };
  const a = {
    href,
    hasAttribute: (n) => attr[n] !== null && attr[n] !== undefined,
    getAttribute: (n) => attr[n] ?? null,
  };
  a.closest = (sel) => (sel === "a[href]" ? a : null);
  return a;
}

export function klick(welt, ziel, { button = 0, schonGenommen = false } = {}) {
  const e = {
    target: ziel, button, defaultPrevented: schonGenommen,
    preventDefault() { this.defaultPrevented = true; },
  };
  for (const h of welt.klickHoerer) h(e);
  return e;
}

export function laden({
  rahmen = new FakeRahmen(), bereit = "loading", href = "kelbo://localhost/app.html",
  fetch: holen, module: mitModulen = {},
} = {}) {
  const document = new EventTarget();
  const fenster = new EventTarget();
  const ereignisse = [];
  const klickHoerer = [];
  document.readyState = bereit;
  document.body = element("body");
  document.createElement = element;
  const eigenesAdd = document.addEventListener.bind(document);
  document.addEventListener = (name, h, opt) => {
    if (name === "click") klickHoerer.push(h);
    else eigenesAdd(name, h, opt);
  };
  for (const name of ["kelbo:hintergrund", "kelbo:vordergrund"]) {
    eigenesAdd(name, (e) => ereignisse.push({ name, detail: e.detail }));
  }
  const ctx = {
    console, URL, Blob, TextEncoder, atob, CustomEvent, Date, document,
    // read at call time, so that mocked timers take effect
    setTimeout: (...a) => globalThis.setTimeout(...a),
    clearTimeout: (...a) => globalThis.clearTimeout(...a),
    fetch: holen ?? (() => Promise.reject(new Error("offline"))),
    location: { href },
    addEventListener: fenster.addEventListener.bind(fenster),
    removeEventListener: fenster.removeEventListener.bind(fenster),
    ...mitModulen,
  };
  if (rahmen) ctx.KelboRahmen = rahmen;
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(QUELLE, ctx, { filename: "desktop.js" });
  return {
    ctx, rahmen, document, fenster, ereignisse, klickHoerer,
    huelle: ctx.KelboHuelle,
    seiteGeladen() {
      document.readyState = "complete";
      fenster.dispatchEvent(new Event("load"));
    },
  };
}

// Lets pending promise callbacks run.
export async function ruhe(runden = 10) {
  for (let i = 0; i < runden; i++) await new Promise((f) => setImmediate(f));
}

export async function bis(bedingung, text = "Bedingung") {
  for (let i = 0; i < 400; i++) {
    if (bedingung()) return;
    await new Promise((f) => setImmediate(f));
    await new Promise((f) => globalThis.setTimeout(f, 5));
  }
  throw new Error(text + " trat nicht ein");
}

export function verzoegert() {
  let erfuellen, ablehnen;
  const versprechen = new Promise((f, a) => { erfuellen = f; ablehnen = a; });
  return { versprechen, erfuellen, ablehnen };
}

export function alsText(bytes) {
  return new TextDecoder().decode(bytes);
}

export function kopie(x) {
  return JSON.parse(JSON.stringify(x));
}

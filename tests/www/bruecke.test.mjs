// The bridge path, the quit handshake and the focus events of the seam.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { FakeRahmen, laden, ruhe, bis, verzoegert, kopie } from "./umgebung.mjs";

describe("rufe", () => {
  test("counts every call in flight until it settles and hands the promise on unchanged", async () => {
    const w = laden();
    const a = verzoegert();
    const b = verzoegert();
    w.rahmen.antworten.eins = () => a.versprechen;
    w.rahmen.antworten.zwei = () => b.versprechen;
    assert.equal(w.huelle.imFlug, 0);
    const p1 = w.huelle.rufe("eins", { x: 1 }, { headers: { "x-test": "1" } });
    const p2 = w.huelle.rufe("zwei");
    assert.equal(w.huelle.imFlug, 2);
    a.erfuellen({ wert: 42 });
    assert.deepEqual(kopie(await p1), { wert: 42 });
    assert.equal(w.huelle.imFlug, 1);
    b.ablehnen("nicht erlaubt");
    await assert.rejects(p2, (e) => e === "nicht erlaubt");
    assert.equal(w.huelle.imFlug, 0);
    assert.deepEqual(kopie(w.rahmen.aufrufe), [
      { name: "eins", body: { x: 1 }, optionen: { headers: { "x-test": "1" } } },
      { name: "zwei", body: {} },
    ]);
  });

  test("without the bridge it rejects at once with its own text and calls nothing", async () => {
    const w = laden({ rahmen: null });
    assert.equal(w.huelle.brueckeDa, false);
    await assert.rejects(w.huelle.rufe("ordner_liste"), (e) => typeof e === "string" && e.length > 0);
    await assert.rejects(w.huelle.filesystem.readdir({ path: "" }));
    assert.equal(w.huelle.imFlug, 0);
    // no listener could be registered, and the quit path does not break on that
    await w.huelle.beendenAufruf({ nr: 1, frist_ms: 20 });
  });

  test("a bridge whose invoke throws rejects with the thrown text", async () => {
    const rahmen = new FakeRahmen();
    rahmen.invoke = () => { throw new Error("kaputt"); };
    const w = laden({ rahmen });
    assert.equal(w.huelle.brueckeDa, true);
    await assert.rejects(w.huelle.rufe("x"), (e) => e === "kaputt");
    assert.equal(w.huelle.imFlug, 0);
  });
});

describe("quit handshake", () => {
  test("listeners are registered as soon as the script runs, before the load event", () => {
    const w = laden({ bereit: "loading" });
    assert.equal(w.rahmen.hoerer.get("kelbo-beenden")?.length, 1);
    assert.equal(w.rahmen.hoerer.get("kelbo-sicht")?.length, 1);
  });

  test("answers a quit exactly once with its number; a second event joins the running answer", async () => {
    const w = laden();
    const haengt = verzoegert();
    w.rahmen.antworten.lang = () => haengt.versprechen;
    w.huelle.rufe("lang");
    w.rahmen.senden("kelbo-beenden", { nr: 7, grund: "fenster", frist_ms: 1500 });
    w.rahmen.senden("kelbo-beenden", { nr: 7, grund: "fenster", frist_ms: 1500 });
    await ruhe();
    assert.equal(w.rahmen.von("beenden_bereit").length, 0, "waits for the call in flight");
    assert.deepEqual(kopie(w.ereignisse.map((e) => e.name)), ["kelbo:hintergrund"]);
    assert.equal(w.ereignisse[0].detail.grund, "fenster");
    assert.equal(typeof w.ereignisse[0].detail.ts, "number");
    haengt.erfuellen(null);
    await bis(() => w.rahmen.von("beenden_bereit").length > 0);
    await ruhe();
    assert.deepEqual(kopie(w.rahmen.von("beenden_bereit").map((a) => a.body)), [{ nr: 7 }]);
    // the same request seen again after the answer is not answered twice
    w.rahmen.senden("kelbo-beenden", { nr: 7, grund: "fenster", frist_ms: 1500 });
    await ruhe();
    assert.equal(w.rahmen.von("beenden_bereit").length, 1);
  });

  test("a write that a listener of the signal starts after an await is waited for", async () => {
    const w = laden();
    const schreiben = verzoegert();
    w.rahmen.antworten.schreiben = () => schreiben.versprechen;
    w.document.addEventListener("kelbo:hintergrund", async () => {
      await null;
      w.huelle.rufe("schreiben");
    });
    w.huelle.beendenAufruf({ nr: 5, grund: "sigterm", frist_ms: 1500 });
    await bis(() => w.rahmen.von("schreiben").length === 1);
    await ruhe();
    assert.equal(w.rahmen.von("beenden_bereit").length, 0);
    schreiben.erfuellen({ size: 1, mtime: 1 });
    await bis(() => w.rahmen.von("beenden_bereit").length === 1);
  });

  for (const [fall, nutzlast] of [
    ["missing", { grund: "exit" }],
    ["a string", { nr: "3" }],
    ["not finite", { nr: Infinity }],
    ["no object at all", null],
  ]) {
    test(`a number that is ${fall} is answered as 0`, async () => {
      const w = laden();
      await w.huelle.beendenAufruf(nutzlast);
      await ruhe();
      assert.deepEqual(kopie(w.rahmen.von("beenden_bereit").map((a) => a.body)), [{ nr: 0 }]);
    });
  }

  test("a call that never settles does not keep the answer back past the budget", async () => {
    const w = laden();
    w.rahmen.antworten.nie = () => new Promise(() => {});
    w.huelle.rufe("nie");
    await w.huelle.beendenAufruf({ nr: 2, grund: "sigterm", frist_ms: 30 });
    await ruhe();
    assert.deepEqual(kopie(w.rahmen.von("beenden_bereit").map((a) => a.body)), [{ nr: 2 }]);
  });

  for (const frist of [0, -5, "900", undefined]) {
    test(`a budget of ${frist} counts as 1500 ms`, async (t) => {
      t.mock.timers.enable({ apis: ["setTimeout", "Date"] });
      const w = laden();
      w.rahmen.antworten.nie = () => new Promise(() => {});
      w.huelle.rufe("nie");
      w.huelle.beendenAufruf({ nr: 4, frist_ms: frist });
      await ruhe();
      t.mock.timers.tick(1499);
      await ruhe();
      assert.equal(w.rahmen.von("beenden_bereit").length, 0);
      t.mock.timers.tick(1);
      await ruhe();
      assert.equal(w.rahmen.von("beenden_bereit").length, 1);
    });
  }

  test("writes the page's modules in order and answers even when they fail", async () => {
    const reihe = [];
    const module = {
      KelboLokal: { flush() { reihe.push("lokal"); return Promise.reject(new Error("voll")); } },
      KelboOrdner: { manifestSchreiben() { reihe.push("manifest"); throw new Error("weg"); } },
      KelboNotizen: {
        offen: 2,
        ausstehend() { reihe.push("notiz"); this.offen -= 1; return this.offen > 0; },
      },
    };
    const w = laden({ module });
    w.rahmen.antworten.beenden_bereit = () => Promise.reject("zu spät");
    await w.huelle.beendenAufruf({ nr: 1, grund: "exit", frist_ms: 1000 });
    await ruhe();
    assert.deepEqual(reihe, ["lokal", "notiz", "notiz", "manifest", "lokal"]);
    assert.equal(w.rahmen.von("beenden_bereit").length, 1);
  });
});

describe("focus events", () => {
  test("each change of state raises one page event, repeats and odd values raise none", () => {
    const w = laden();
    for (const hinten of [true, true, "ja", false, false, undefined, true]) {
      w.rahmen.senden("kelbo-sicht", { hinten });
    }
    assert.deepEqual(w.ereignisse.map((e) => [e.name, e.detail.grund]), [
      ["kelbo:hintergrund", "fokus"],
      ["kelbo:vordergrund", "fokus"],
      ["kelbo:hintergrund", "fokus"],
    ]);
  });

  test("after a quit the page counts itself in the background", async () => {
    const w = laden();
    await w.huelle.beendenAufruf({ nr: 1, grund: "fenster", frist_ms: 20 });
    w.rahmen.senden("kelbo-sicht", { hinten: true });
    w.rahmen.senden("kelbo-sicht", { hinten: false });
    assert.deepEqual(w.ereignisse.map((e) => e.name),
      ["kelbo:hintergrund", "kelbo:vordergrund"]);
  });
});

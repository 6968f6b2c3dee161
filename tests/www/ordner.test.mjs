// The folder half of the seam: epoch, filesystem object, list and choice operations, watcher.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { laden, ruhe, bis, verzoegert, kopie, alsText, GEWECHSELT } from "./umgebung.mjs";

function mitEpoche(epoche) {
  const w = laden();
  w.rahmen.antworten.ordner_wurzel = { pfad: "/home/u/Kelbo", epoche };
  w.rahmen.antworten.ordner_schreiben = { size: 5, mtime: 1000 };
  return w;
}

describe("epoch", () => {
  test("is learned once and then sent with every file command, as header for writes", async () => {
    const w = mitEpoche(3);
    const fs = w.huelle.filesystem;
    await Promise.all([fs.readdir({ path: "" }), fs.stat({ path: "a" })]);
    await fs.writeFile({ path: "a.txt", data: "hallo", encoding: "utf8" });
    await fs.rmdir({ path: "d" });
    assert.equal(w.rahmen.von("ordner_wurzel").length, 1);
    assert.deepEqual(kopie(w.rahmen.von("ordner_readdir")[0].body), { path: "", epoche: 3 });
    assert.deepEqual(kopie(w.rahmen.von("ordner_rmdir")[0].body),
      { path: "d", recursive: false, epoche: 3 });
    const schreiben = w.rahmen.von("ordner_schreiben")[0];
    assert.deepEqual(kopie(schreiben.optionen.headers),
      { "x-kelbo-pfad": "a.txt", "x-kelbo-epoche": "3" });
  });

  for (const [fall, antwort] of [
    ["0", { epoche: 0 }],
    ["negative", { epoche: -2 }],
    ["a string", { epoche: "4" }],
    ["missing", {}],
    ["no object", null],
  ]) {
    test(`an epoch that is ${fall} is not kept: calls go without one and the next asks again`, async () => {
      const w = laden();
      w.rahmen.antworten.ordner_wurzel = antwort;
      await w.huelle.filesystem.readdir({ path: "x" });
      await w.huelle.filesystem.writeFile({ path: "y", data: "", encoding: "utf8" });
      assert.deepEqual(kopie(w.rahmen.von("ordner_readdir")[0].body), { path: "x" });
      assert.equal(w.rahmen.von("ordner_schreiben")[0].optionen.headers["x-kelbo-epoche"], undefined);
      assert.equal(w.rahmen.von("ordner_wurzel").length, 2);
    });
  }

  test("a failed report is asked again, and the epoch it then gives is used", async () => {
    const w = laden();
    let mal = 0;
    w.rahmen.antworten.ordner_wurzel = () => (++mal === 1 ? Promise.reject("weg") : { epoche: 9 });
    await w.huelle.filesystem.mkdir({ path: "a" });
    await w.huelle.filesystem.mkdir({ path: "b" });
    await w.huelle.filesystem.mkdir({ path: "c" });
    assert.deepEqual(kopie(w.rahmen.von("ordner_mkdir").map((a) => a.body)),
      [{ path: "a" }, { path: "b", epoche: 9 }, { path: "c", epoche: 9 }]);
    assert.equal(mal, 2);
  });

  test("after the page opened another folder, the eight file commands are refused locally", async () => {
    const w = mitEpoche(1);
    w.rahmen.antworten.ordner_oeffnen = { ok: true, neuLaden: true, aktiv: "o1", epoche: 2 };
    const a = await w.huelle.ordner.oeffnen("o1");
    assert.equal(a.neuLaden, true);
    assert.deepEqual(w.rahmen.namen(), ["ordner_wurzel", "ordner_oeffnen"],
      "the epoch is learned before the open");
    assert.equal(w.huelle.seiteGewechselt(), true);
    const fs = w.huelle.filesystem;
    const alle = [
      fs.readdir({ path: "" }), fs.stat({ path: "" }), fs.readFile({ path: "a" }),
      fs.writeFile({ path: "a", data: "", encoding: "utf8" }), fs.deleteFile({ path: "a" }),
      fs.mkdir({ path: "a" }), fs.rmdir({ path: "a" }), fs.rename({ from: "a", to: "b" }),
    ];
    for (const p of alle) await assert.rejects(p, (e) => e === GEWECHSELT);
    assert.deepEqual(w.rahmen.namen(), ["ordner_wurzel", "ordner_oeffnen"]);
  });

  for (const [fall, antwort] of [
    ["the open entry itself", { ok: true, neuLaden: false, aktiv: "konto", epoche: 1 }],
    ["a refusal", { ok: false, neuLaden: false, aktiv: "konto", epoche: 1, fehler: { code: "unbekannt" } }],
  ]) {
    test(`opening ${fall} keeps the file commands working`, async () => {
      const w = mitEpoche(1);
      w.rahmen.antworten.ordner_oeffnen = antwort;
      await w.huelle.ordner.oeffnen("x");
      assert.equal(w.huelle.seiteGewechselt(), false);
      await w.huelle.filesystem.stat({ path: "" });
      assert.equal(w.rahmen.von("ordner_stat").length, 1);
    });
  }
});

describe("filesystem object", () => {
  test("writeFile decodes Base64 or encodes text, percent-encodes the path and merges the answer", async () => {
    const w = mitEpoche(1);
    const fs = w.huelle.filesystem;
    const r1 = await fs.writeFile({ path: "Kurs 1/Übung?.md", data: "aGFs\nbG8=" });
    const r2 = await fs.writeFile({ path: "n.md", data: "Grüße", encoding: "utf8" });
    const [b1, b2] = w.rahmen.von("ordner_schreiben");
    assert.equal(alsText(b1.body), "hallo");
    assert.deepEqual([...b2.body], [...Buffer.from("Grüße", "utf8")]);
    assert.equal(b1.optionen.headers["x-kelbo-pfad"], "Kurs%201%2F%C3%9Cbung%3F.md");
    assert.deepEqual(kopie(r1), { uri: "Kurs 1/Übung?.md", size: 5, mtime: 1000 });
    assert.equal(r2.uri, "n.md");
  });

  test("writeFile with data that is no Base64 rejects before any call", async () => {
    const w = mitEpoche(1);
    await assert.rejects(w.huelle.filesystem.writeFile({ path: "a", data: "%%%" }));
    assert.equal(w.rahmen.von("ordner_schreiben").length, 0);
  });

  test("readFile yields the received bytes as a Blob", async () => {
    const w = mitEpoche(1);
    w.rahmen.antworten.ordner_lesen = new Uint8Array([0, 255, 7]).buffer;
    const { data } = await w.huelle.filesystem.readFile({ path: "bild.png" });
    assert.deepEqual([...new Uint8Array(await data.arrayBuffer())], [0, 255, 7]);
  });

  test("missing paths go as empty text and recursive as a boolean", async () => {
    const w = mitEpoche(1);
    const fs = w.huelle.filesystem;
    await fs.rename({});
    await fs.deleteFile();
    await fs.rmdir({ path: "x", recursive: 1 });
    await fs.readdir({ path: 5 });
    assert.deepEqual(kopie(w.rahmen.aufrufe.slice(1).map((a) => [a.name, a.body])), [
      ["ordner_rename", { from: "", to: "", epoche: 1 }],
      ["ordner_loeschen", { path: "", epoche: 1 }],
      ["ordner_rmdir", { path: "x", recursive: true, epoche: 1 }],
      ["ordner_readdir", { path: "5", epoche: 1 }],
    ]);
  });

  test("a refusal of the native side reaches the caller with its text", async () => {
    const w = mitEpoche(1);
    w.rahmen.antworten.ordner_stat = () => Promise.reject("fehlt");
    await assert.rejects(w.huelle.filesystem.stat({ path: "nix" }), (e) => e === "fehlt");
  });
});

describe("folder list and choice", () => {
  test("each operation sends its command with the arguments in their types", async () => {
    const w = laden();
    const o = w.huelle.ordner;
    const faelle = [
      [() => o.liste(), "ordner_liste", {}],
      [() => o.pfad(), "ordner_wurzel", {}],
      [() => o.stand(), "ordner_wurzel", {}],
      [() => o.ausListe("o1"), "ordner_aus_liste", { id: "o1" }],
      [() => o.ausListe(), "ordner_aus_liste", { id: "" }],
      [() => o.umbenennen("o1", "Uni"), "ordner_umbenennen", { id: "o1", name: "Uni" }],
      [() => o.suchen(undefined), "ordner_suchen", { id: "" }],
      [() => o.hinzufuegen("neu", "Uni"), "ordner_hinzufuegen", { weg: "neu", name: "Uni" }],
      [() => o.hinzufuegen("vorhanden"), "ordner_hinzufuegen", { weg: "vorhanden", name: null }],
      [() => o.zeigen(), "ordner_zeigen", {}],
      [() => o.zeigen("konto"), "ordner_zeigen", { id: "konto" }],
      [() => o.waehlen(), "ordner_waehlen", {}],
      [() => o.waehlen("Uni"), "ordner_waehlen", { name: "Uni", dialog: false }],
      [() => o.waehlen("Uni", true), "ordner_waehlen", { name: "Uni", dialog: true }],
      [() => o.waehlen("Uni", "ja"), "ordner_waehlen", { name: "Uni", dialog: false }],
      [() => o.aufgeben(), "ordner_aufgeben", { bestaetigt: "aufgeben" }],
      [() => o.abbrechen(), "ordner_umzug_abbrechen", {}],
    ];
    for (const [aufruf, name, body] of faelle) {
      w.rahmen.aufrufe = [];
      await aufruf();
      assert.deepEqual(kopie(w.rahmen.aufrufe.map((a) => [a.name, a.body])), [[name, body]], name);
    }
  });

  test("merken sends a plain object as zusatz and anything else as an empty object", async () => {
    const w = laden();
    const faelle = [[{ farbe: "rot", n: [1] }, { farbe: "rot", n: [1] }], [[1, 2], {}],
      ["text", {}], [null, {}], [undefined, {}], [new Date(0), {}], [42, {}]];
    for (const [wert, zusatz] of faelle) {
      w.rahmen.aufrufe = [];
      await w.huelle.ordner.merken("o1", wert);
      assert.deepEqual(kopie(w.rahmen.aufrufe[0].body), { id: "o1", zusatz });
    }
  });

  test("wechseln listens to the move's progress only while the switch call runs", async () => {
    const w = laden();
    const laeuft = verzoegert();
    w.rahmen.antworten.ordner_wechseln = () => laeuft.versprechen;
    const staende = [];
    const p = w.huelle.ordner.wechseln("w1-2", undefined, (s) => {
      staende.push(s.dateien);
      if (s.dateien === 1) throw new Error("Anzeige kaputt");
    });
    await ruhe();
    assert.deepEqual(w.rahmen.namen(), ["ordner_wechseln"]);
    assert.deepEqual(kopie(w.rahmen.aufrufe[0].body), { token: "w1-2", bestaetigt: "" });
    w.rahmen.senden("kelbo-ordner-umzug", { dateien: 1, gesamt: 2, bytes: 3, gesamt_bytes: 6 });
    w.rahmen.senden("kelbo-ordner-umzug", { dateien: 2, gesamt: 2, bytes: 6, gesamt_bytes: 6 });
    assert.deepEqual(w.rahmen.beendet, []);
    laeuft.erfuellen({ ok: false, abgebrochen: true, fehler: "abgebrochen", papierkorb: false });
    assert.equal((await p).fehler, "abgebrochen");
    assert.deepEqual(staende, [1, 2]);
    assert.deepEqual(w.rahmen.beendet, ["kelbo-ordner-umzug"]);
  });

  test("wechseln ends the subscription also when the call is refused", async () => {
    const w = laden();
    w.rahmen.antworten.ordner_wechseln = () => Promise.reject("Ein Ordnerwechsel läuft gerade");
    await assert.rejects(w.huelle.ordner.wechseln("t", "umzug"), (e) => e.startsWith("Ein Ordner"));
    await ruhe();
    assert.deepEqual(w.rahmen.beendet, ["kelbo-ordner-umzug"]);
  });

  test("switching and giving up run inside the capsule's wurzelWechsel when it offers one", async () => {
    const reihe = [];
    const KelboOrdner = {
      async wurzelWechsel(lauf) {
        reihe.push("anfang");
        const r = await lauf();
        reihe.push("ende");
        return r;
      },
    };
    const w = laden({ module: { KelboOrdner } });
    w.rahmen.antworten.ordner_wechseln = () => { reihe.push("wechseln"); return { ok: true }; };
    w.rahmen.antworten.ordner_aufgeben = () => { reihe.push("aufgeben"); return { ok: true }; };
    await w.huelle.ordner.wechseln("t", "umzug", () => {});
    await w.huelle.ordner.aufgeben();
    assert.deepEqual(reihe, ["anfang", "wechseln", "ende", "anfang", "aufgeben", "ende"]);
  });
});

describe("watcher", () => {
  function kapsel() {
    const k = {
      konto: true, gelesen: [], ersteAenderung: null,
      einlesen(grund, meldung) { this.gelesen.push([grund, meldung?.n]); },
      beiErsterAenderung(f) { this.ersteAenderung = f; },
    };
    return k;
  }

  test("starts once the page has loaded and hands events and regained focus to einlesen", async () => {
    const k = kapsel();
    const w = laden({ module: { KelboOrdner: k } });
    await ruhe();
    assert.equal(w.rahmen.von("ordner_beobachten").length, 0, "not before the load event");
    w.seiteGeladen();
    await ruhe();
    assert.equal(w.rahmen.von("ordner_beobachten").length, 1);
    w.rahmen.senden("kelbo-ordner", { n: 3, pfade: ["a", "b", "c"] });
    w.fenster.dispatchEvent(new Event("focus"));
    assert.deepEqual(k.gelesen, [["beobachter", 3], ["fokus", undefined]]);
    await k.ersteAenderung();
    assert.equal(w.rahmen.von("ordner_beobachten").length, 1, "asked only once per page");
  });

  test("a failed start is asked again at the capsule's first change notice", async () => {
    const k = kapsel();
    const w = laden({ module: { KelboOrdner: k }, bereit: "complete" });
    let mal = 0;
    w.rahmen.antworten.ordner_beobachten = () => (++mal === 1 ? Promise.reject("nicht bereit") : { neu: true });
    await bis(() => mal === 1);
    await ruhe();
    await k.ersteAenderung();
    assert.equal(mal, 2);
    assert.equal(w.rahmen.hoerer.get("kelbo-ordner").length, 1, "one subscription only");
  });

  test("without a capsule in use nothing is started", async () => {
    const ohne = laden({ bereit: "complete" });
    const ohneKonto = laden({ bereit: "complete", module: { KelboOrdner: { konto: null } } });
    await ruhe();
    assert.equal(ohne.rahmen.von("ordner_beobachten").length, 0);
    assert.equal(ohneKonto.rahmen.von("ordner_beobachten").length, 0);
  });
});

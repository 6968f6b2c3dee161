// Single files, the link handling and the two checks after loading.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { laden, link, klick, ruhe, bis, kopie, alsText } from "./umgebung.mjs";

const SPEICHERN = { ok: true, abgebrochen: false, datei: "brief.txt" };

function antwortMit(inhalt, { status = 200, typ = "application/octet-stream" } = {}) {
  return new Response(inhalt, { status, headers: { "content-type": typ } });
}

describe("single files", () => {
  test("herunterladen sends the Blob's bytes with the encoded name and answers from the native answer", async () => {
    const w = laden();
    w.rahmen.antworten.datei_speichern = SPEICHERN;
    const a = await w.huelle.herunterladen(new Blob(["Hallo"]), "Übung 1/2.txt");
    const aufruf = w.rahmen.von("datei_speichern")[0];
    assert.equal(alsText(aufruf.body), "Hallo");
    assert.equal(aufruf.optionen.headers["x-kelbo-name"], "%C3%9Cbung%201%2F2.txt");
    assert.deepEqual(kopie(a), { ok: true, weg: "desktop", abgebrochen: false, datei: "brief.txt" });
  });

  test("without a name the header is empty text; a URL source is fetched first", async () => {
    const w = laden({ fetch: async () => antwortMit("aus dem Netz") });
    w.rahmen.antworten.datei_oeffnen = { ok: true, abgebrochen: false, datei: "kelbo-datei" };
    const a = await w.huelle.oeffnenMit("blob:kelbo://localhost/1");
    const aufruf = w.rahmen.von("datei_oeffnen")[0];
    assert.equal(alsText(aufruf.body), "aus dem Netz");
    assert.equal(aufruf.optionen.headers["x-kelbo-name"], "");
    assert.deepEqual(kopie(a),
      { ok: true, weg: "desktop", art: "oeffnen", geoeffnet: "kelbo-datei", abgebrochen: false });
  });

  test("a fetch with a failing status and a native refusal both reject", async () => {
    const w = laden({ fetch: async () => antwortMit("nein", { status: 404 }) });
    await assert.rejects(w.huelle.herunterladen("https://x/y.pdf", "y.pdf"));
    assert.equal(w.rahmen.aufrufe.length, 0);
    w.rahmen.antworten.datei_speichern = () => Promise.reject("Erwartet die Datei als rohe Bytes");
    await assert.rejects(w.huelle.herunterladen(new Blob(["x"])),
      (e) => e === "Erwartet die Datei als rohe Bytes");
  });
});

describe("names the header cannot carry", () => {
  test("a path or name holding a lone surrogate rejects with a text and sends nothing", async () => {
    const w = laden();
    const faelle = [
      () => w.huelle.filesystem.writeFile({ path: "a\uD800b.md", data: "x", encoding: "utf8" }),
      () => w.huelle.herunterladen(new Blob(["x"]), "\uDC00.txt"),
      () => w.huelle.oeffnenMit(new Blob(["x"]), "bild\uD83D.png"),
    ];
    for (const fall of faelle) {
      await assert.rejects(fall(), (e) => e === "Pfad oder Name enthält ein ungültiges Zeichen");
    }
    assert.equal(w.rahmen.aufrufe.length, 0);
  });
});

describe("link handling", () => {
  const PDF = "data:application/pdf;base64,JVBERi0=";
  const faelle = [
    // [case, link, expected call or null, prevented, new location]
    ["download of a blob", { href: "blob:kelbo://localhost/9", download: "notiz.md" },
      ["datei_speichern", "notiz.md"], true],
    ["download without a name", { href: PDF, download: "" }, ["datei_speichern", "kelbo-datei"], true],
    ["download of a web address goes its normal way", { href: "https://kelbo.app/a.pdf", download: "a.pdf" },
      null, false],
    ["a link without a new-window target is left alone", { href: "https://example.org/" }, null, false],
    ["a _self target is no new window", { href: "https://example.org/", target: "_self" }, null, false],
    ["a web address in a new window goes to the system", { href: "https://example.org/x?y=1", target: "_blank" },
      ["extern_oeffnen", "https://example.org/x?y=1"], true],
    ["mail in any letter case", { href: "MAILTO:kurs@uni.de", target: "fenster" },
      ["extern_oeffnen", "mailto:kurs@uni.de"], true],
    ["a page of the application stays in the window", { href: "kelbo://localhost/hilfe.html#a", target: "_blank" },
      null, true, "kelbo://localhost/hilfe.html#a"],
    ["a page of the application in a subfolder", { href: "kelbo://localhost/doku/x.html", target: "_blank" },
      null, true, "kelbo://localhost/doku/x.html"],
    ["an application file that is no page", { href: "kelbo://localhost/js/desktop.js", target: "_blank" },
      null, false],
    ["another scheme is left to the default", { href: "ftp://example.org/a", target: "_blank" }, null, false],
    ["a data address opens as a preview", { href: PDF, target: "_blank" },
      ["datei_oeffnen", "Kelbo-Vorschau.pdf"], true],
    ["a blob of unknown type opens without extension", { href: "blob:kelbo://localhost/4", target: "_blank" },
      ["datei_oeffnen", "Kelbo-Vorschau"], true],
    ["a download link with a new-window target is still saved", { href: PDF, target: "_blank", download: "Skript.pdf" },
      ["datei_speichern", "Skript.pdf"], true],
  ];

  for (const [fall, attr, aufruf, verhindert, ort] of faelle) {
    test(fall, async () => {
      const w = laden({ fetch: async (u) => (u.startsWith("data:") ? fetch(u) : antwortMit("inhalt")) });
      w.rahmen.antworten.datei_oeffnen = { ok: true, abgebrochen: false, datei: "x" };
      w.rahmen.antworten.datei_speichern = SPEICHERN;
      const e = klick(w, link(attr));
      assert.equal(e.defaultPrevented, verhindert);
      assert.equal(w.ctx.location.href, ort ?? "kelbo://localhost/app.html");
      if (aufruf) {
        await bis(() => w.rahmen.aufrufe.length > 0);
        const a = w.rahmen.aufrufe[0];
        assert.equal(a.name, aufruf[0]);
        const wert = a.name === "extern_oeffnen" ? a.body.url : decodeURIComponent(a.optionen.headers["x-kelbo-name"]);
        assert.equal(wert, aufruf[1]);
      } else {
        await ruhe();
        assert.deepEqual(w.rahmen.aufrufe, []);
      }
    });
  }

  test("other buttons and clicks that another handler took are left alone", async () => {
    const w = laden();
    const a = link({ href: "https://example.org/", target: "_blank" });
    assert.equal(klick(w, a, { button: 1 }).defaultPrevented, false);
    klick(w, a, { schonGenommen: true });
    klick(w, { closest: () => null });
    await ruhe();
    assert.deepEqual(w.rahmen.aufrufe, []);
  });

  test("a refused hand-over is swallowed", async () => {
    const w = laden();
    w.rahmen.antworten.extern_oeffnen = () => Promise.reject("nicht erlaubt");
    klick(w, link({ href: "https://example.org/", target: "_blank" }));
    await ruhe();
    assert.equal(w.rahmen.von("extern_oeffnen").length, 1);
  });
});

describe("checks after loading", () => {
  const BEFUND = {
    vorher: { idb: 3, local_storage: true, zeit: "1", ordner: "/d" },
    jetzt: { idb: 0, local_storage: false, zeit: "2", ordner: "/d" },
    protokoll: "/home/u/.local/share/app/speicher-wache.log",
  };

  for (const [fall, antwort, hinweis] of [["a finding", BEFUND, true], ["none", null, false]]) {
    test(`the storage guard is asked once, 1.5 s after load; ${fall} ${hinweis ? "shows" : "shows no"} notice`,
      async (t) => {
        t.mock.timers.enable({ apis: ["setTimeout"] });
        const w = laden();
        w.rahmen.antworten.speicher_wache = antwort;
        t.mock.timers.tick(5000);
        assert.equal(w.rahmen.von("speicher_wache").length, 0, "not before the load event");
        w.seiteGeladen();
        t.mock.timers.tick(1499);
        assert.equal(w.rahmen.von("speicher_wache").length, 0);
        t.mock.timers.tick(1);
        await ruhe();
        t.mock.timers.tick(10000);
        await ruhe();
        assert.equal(w.rahmen.von("speicher_wache").length, 1);
        const texte = w.document.body.kinder.map((k) => k.text);
        if (hinweis) {
          assert.equal(texte.length, 1);
          assert.match(texte[0], /vorher 3 Datenbanken, jetzt 0/);
          assert.match(texte[0], /speicher-wache\.log/);
        } else {
          assert.deepEqual(texte, []);
        }
      });
  }

  for (const [fall, holen, hinweis] of [
    ["a later minimum date", async () => antwortMit(JSON.stringify({ mindestens: "2099-01-01" })), true],
    ["an earlier minimum date", async () => antwortMit(JSON.stringify({ mindestens: "2020-01-01" })), false],
    ["no date", async () => antwortMit(JSON.stringify({ mindestens: "bald" })), false],
    ["a failing status", async () => antwortMit("{}", { status: 500 }), false],
    ["no network", async () => { throw new TypeError("offline"); }, false],
  ]) {
    test(`the version check with ${fall} ${hinweis ? "shows" : "shows no"} notice`, async (t) => {
      t.mock.timers.enable({ apis: ["setTimeout"] });
      const geholt = [];
      const w = laden({
        bereit: "complete",
        fetch: (url, optionen) => { geholt.push([url, optionen?.cache]); return holen(); },
      });
      t.mock.timers.tick(3999);
      assert.deepEqual(geholt, []);
      t.mock.timers.tick(1);
      await ruhe();
      assert.deepEqual(geholt, [["https://kelbo.app/version.json", "no-store"]]);
      assert.equal(w.document.body.kinder.length, hinweis ? 1 : 0);
    });
  }
});

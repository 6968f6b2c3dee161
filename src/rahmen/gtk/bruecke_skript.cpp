/*
 * Builds the page script from a JavaScript template by replacing its @…@ marks with JSON-quoted
 * values. The script offers `invoke`, which POSTs a body to the bridge scheme with the key header,
 * and `listen`, which keeps a handler under a numbered id in a map and subscribes with that id. A
 * non-enumerable function on `window`, named by `AUSLOESER`, takes an event name, payload and id
 * list, and calls only the handlers whose id and name both match.
 */
#include "rahmen/gtk/bruecke_skript.hpp"

#include "rahmen/kern/berechtigungen.hpp"
#include "rahmen/kern/abonnements.hpp"
#include "rahmen/kern/bruecke.hpp"

namespace kelbo::rahmen {

namespace {

// window.KelboRahmen
//   invoke(name, body, {headers}) -> Promise: body is a plain object (sent as JSON) or an
//     ArrayBuffer / typed array (sent as raw bytes). Resolves with the JSON value, or with an
//     ArrayBuffer for a raw-byte answer; rejects with the refusal text.
//   listen(event, handler) -> Promise of the function that ends the subscription (which itself
//     returns a Promise). The handler receives {event, payload}.
constexpr const char* SKRIPT = R"JS((function () {
  'use strict';
  if (window.KelboRahmen) return;
  const schluessel = @SCHLUESSEL@;
  const basis = @BASIS@;
  const hoerer = new Map();
  let naechsteId = 1;

  function kopfzeilen(optionen) {
    const k = {};
    const extra = optionen && optionen.headers;
    if (extra) {
      const paare = extra instanceof Headers ? Array.from(extra.entries()) : Object.entries(extra);
      for (const [n, w] of paare) {
        const name = String(n);
        // fetch merges names case-insensitively: the bridge's own two headers are never the caller's.
        const klein = name.toLowerCase();
        if (klein !== 'content-type' && klein !== @SCHLUESSEL_KOPF@) k[name] = String(w);
      }
    }
    k[@SCHLUESSEL_KOPF@] = schluessel;
    return k;
  }

  async function invoke(name, body, optionen) {
    const kopf = kopfzeilen(optionen);
    let inhalt;
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
      inhalt = body;
      kopf['content-type'] = @BYTES_ART@;
    } else {
      inhalt = JSON.stringify(body === undefined ? {} : body);
      kopf['content-type'] = @JSON_ART@;
    }
    let antwort;
    try {
      antwort = await fetch(basis + encodeURIComponent(String(name)), { method: 'POST', headers: kopf, body: inhalt });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    const art = antwort.headers.get('content-type') || '';
    const istJson = art.indexOf(@JSON_ART@) === 0;
    if (!antwort.ok) throw istJson ? await antwort.json() : await antwort.text();
    return istJson ? antwort.json() : antwort.arrayBuffer();
  }

  async function listen(event, handler) {
    const id = naechsteId++;
    const name = String(event);
    hoerer.set(id, { name, handler });
    try {
      await invoke(@ABONNIEREN@, { event: name, id });
    } catch (e) {
      hoerer.delete(id);
      throw e;
    }
    return function () {
      if (!hoerer.delete(id)) return Promise.resolve(false);
      return invoke(@ABBESTELLEN@, { event: name, id });
    };
  }

  Object.defineProperty(window, @AUSLOESER@, {
    value: function (name, payload, ids) {
      for (const id of ids) {
        const h = hoerer.get(id);
        if (!h || h.name !== name) continue;
        try { h.handler({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  });

  Object.defineProperty(window, 'KelboRahmen', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
)JS";

// Dumps the text as a JSON string, which is also a JavaScript string literal, so quotes and
// backslashes stay inside it: a"b becomes "a\"b" with its quotes.
std::string js(std::string_view text) { return Json(std::string(text)).dump(); }

// Replaces every occurrence of `marke` in `s`, not only the first.
void ersetzen(std::string& s, std::string_view marke, const std::string& wert) {
  // The next search starts past the inserted value, so a value that itself holds the mark is not
  // replaced again.
  for (auto pos = s.find(marke); pos != std::string::npos; pos = s.find(marke, pos + wert.size()))
    s.replace(pos, marke.size(), wert);
}

}  // namespace

// Each mark is replaced once everywhere it appears; @SCHLUESSEL@ does not match inside
// @SCHLUESSEL_KOPF@, since that mark has "_" where the shorter one ends in "@".
std::string brueckenskript(std::string_view schluessel) {
  std::string s = SKRIPT;
  ersetzen(s, "@SCHLUESSEL@", js(schluessel));
  // `invoke` appends the URI-encoded command name to this base, so a name "a/b" is fetched from
  // the base followed by "a%2Fb".
  ersetzen(s, "@BASIS@", js(std::string(BRUECKE_SCHEMA) + "://localhost/"));
  ersetzen(s, "@SCHLUESSEL_KOPF@", js(SCHLUESSEL_KOPF));
  ersetzen(s, "@BYTES_ART@", js(BYTES_ART));
  ersetzen(s, "@JSON_ART@", js(JSON_ART));
  ersetzen(s, "@ABONNIEREN@", js(EREIGNIS_ABONNIEREN));
  ersetzen(s, "@ABBESTELLEN@", js(EREIGNIS_ABBESTELLEN));
  ersetzen(s, "@AUSLOESER@", js(AUSLOESER));
  return s;
}

}  // namespace kelbo::rahmen

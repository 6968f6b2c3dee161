/*
 * Reads and writes the marker file kept at the top of a data folder, converting `Marke` to ordered
 * JSON and back. `marke_setzen` and `marke_liste_schreiben` build a fresh `Marke` with `v` 1 and
 * the current time, then pass it through `marke_pfad` to `marke_schreiben`. `marke_setzen` first
 * reads the marker already there so that its `angelegt` value survives. `marke_lesen` and
 * `marke_kennung` turn every read or parse failure into an empty result.
 */
#include "ordnerwahl/marke.hpp"

#include "grund/atomar.hpp"
#include "grund/eintragskennung.hpp"
#include "grund/json_felder.hpp"
#include "grund/lesen.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"

namespace kelbo {

using nlohmann::json;

// Every enumerator has its own text, except `unbekannt`, which maps to ""; the trailing return
// also gives "" for a value outside the enum.
std::string_view markenstatus_text(Markenstatus s) {
  switch (s) {
    case Markenstatus::unbekannt: return "";
    case Markenstatus::aktiv: return "aktiv";
    case Markenstatus::liste: return "liste";
    case Markenstatus::umzug: return "umzug";
    case Markenstatus::verlassen: return "verlassen";
  }
  return "";
}

// Tries the four known states against `markenstatus_text`, comparing exactly. A text such as
// "Aktiv" or "" therefore gives `unbekannt`.
Markenstatus markenstatus_aus_text(std::string_view text) {
  for (auto s : {Markenstatus::aktiv, Markenstatus::liste, Markenstatus::umzug, Markenstatus::verlassen})
    if (markenstatus_text(s) == text) return s;
  return Markenstatus::unbekannt;
}

JsonGeordnet marke_json(const Marke& m) {
  // `v` is written as 1 whatever `m.v` holds.
  return json_objekt({{"v", 1},
                      {"status", std::string(markenstatus_text(m.status))},
                      {"von", m.von},
                      {"nach", m.nach},
                      {"am", m.am},
                      {"id", m.id},
                      {"angelegt", m.angelegt}});
}

std::string marke_text(const Marke& m) { return json_huebsch(marke_json(m)); }

Ergebnis<Marke> marke_aus_text(std::string_view text) {
  auto gelesen = record_lesen(text, {{}});
  if (!gelesen) return std::move(gelesen).fehler_nehmen();
  const json& w = *gelesen;
  Marke m;
  auto v = feld_u32(w, "v");
  if (!v) return std::move(v).fehler_nehmen();
  m.v = v->value_or(0);
  auto status = feld_text(w, "status");
  if (!status) return std::move(status).fehler_nehmen();
  // A missing status leaves `unbekannt`, and an unknown text also becomes `unbekannt` instead of
  // an error.
  if (*status) m.status = markenstatus_aus_text(**status);
  for (auto [name, ziel] : {std::pair{"von", &m.von}, std::pair{"nach", &m.nach}, std::pair{"id", &m.id}}) {
    // `von`, `nach` and `id` stay empty when absent, but a read error in any one of them rejects
    // the whole marker.
    auto t = feld_text(w, name, NullIst::fehlt);
    if (!t) return std::move(t).fehler_nehmen();
    *ziel = std::move(*t);
  }
  auto am = feld_u64(w, "am");
  if (!am) return std::move(am).fehler_nehmen();
  // A missing `am` reads as 0.
  m.am = am->value_or(0);
  auto angelegt = feld_u64(w, "angelegt", NullIst::fehlt);
  if (!angelegt) return std::move(angelegt).fehler_nehmen();
  m.angelegt = *angelegt;
  return m;
}

std::string marke_pfad(const std::string& ordner) {
  // Avoids a doubled slash: "/a/" and "/a" both give "/a/.kelbo-ordner.json", and an empty folder
  // gives "/.kelbo-ordner.json".
  if (!ordner.empty() && ordner.back() == '/') return ordner + MARKE_DATEINAME;
  return ordner + "/" + MARKE_DATEINAME;
}

Ergebnis<void> marke_schreiben(const std::string& marke_datei, const Marke& m) {
  // A marker that cannot be read is no one's to replace: it stays, and the write fails.
  if (int e = unlesbare_datei(marke_datei)) return fehlschlag(systemfehler(e));
  return atomar_schreiben(marke_datei, marke_text(m));
}

Ergebnis<void> marke_liste_schreiben(const std::string& ordner, const std::string& id) {
  Marke m;
  m.v = 1;
  m.status = Markenstatus::liste;
  m.am = jetzt_s();
  m.id = id;
  return marke_schreiben(marke_pfad(ordner), m);
}

Ergebnis<void> marke_setzen(const std::string& ordner, Markenstatus status,
                            const std::optional<std::string>& von, const std::optional<std::string>& nach) {
  // The old marker is read only for `angelegt`, which stays empty when that marker is missing or
  // unreadable. Its `id` is not carried over.
  auto alt = marke_lesen(ordner);
  Marke m;
  m.v = 1;
  m.status = status;
  if (von) m.von = utf8_text(*von);
  if (nach) m.nach = utf8_text(*nach);
  m.am = jetzt_s();
  if (alt) m.angelegt = alt->angelegt;
  return marke_schreiben(marke_pfad(ordner), m);
}

std::optional<Marke> marke_lesen(const std::string& ordner) {
  auto text = ganz_lesen(marke_pfad(ordner));
  if (!text) return std::nullopt;
  auto m = marke_aus_text(*text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::optional<std::string> marke_kennung(const std::string& ordner) {
  auto m = marke_lesen(ordner);
  // A missing marker, a marker without `id` and an id that `kennung_pruefen` rejects all give
  // none.
  if (!m || !m->id || !kennung_pruefen(*m->id)) return std::nullopt;
  return m->id;
}

}  // namespace kelbo

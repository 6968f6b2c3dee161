/*
 * Turns the folder list into JSON and back. Writers build ordered objects from `Datei` and its
 * entries. Readers check every field and fail the whole file on the first bad entry. The writer
 * sets an unreadable old file aside before replacing the file in one step.
 */
#include "ordnerliste/datei.hpp"

#include <cstdio>

#include "grund/atomar.hpp"
#include "grund/json_felder.hpp"
#include "grund/lesen.hpp"
#include "grund/zeit.hpp"

namespace kelbo {

using nlohmann::json;

Eintragsart eintragsart_aus_text(std::string_view text) {
  if (text == "konto") return Eintragsart::konto;
  if (text == "lokal") return Eintragsart::lokal;
  // An empty text gives keine and any other unknown text gives andere; case matters, so "Lokal" is
  // andere.
  return text.empty() ? Eintragsart::keine : Eintragsart::andere;
}

const char* eintragsart_text(Eintragsart art) {
  switch (art) {
    case Eintragsart::konto: return "konto";
    case Eintragsart::lokal: return "lokal";
    case Eintragsart::keine:
    case Eintragsart::andere: break;
  }
  return "";
}

JsonGeordnet eintrag_json(const Eintrag& e) {
  std::optional<JsonGeordnet> zusatz;
  // Only a non-empty object is written, sorted; an empty object, or the null that marks an
  // oversized one, passes no value.
  if (e.zusatz.is_object() && !e.zusatz.empty()) zusatz = json_sortiert(e.zusatz);
  return json_objekt({{"id", e.id},
                      {"art", eintragsart_text(e.art)},
                      {"name", e.name},
                      {"pfad", e.pfad},
                      {"angelegt", e.angelegt},
                      {"zusatz", std::move(zusatz)}});
}

JsonGeordnet datei_json(const Datei& d) {
  // The version is always written as 1, whatever `v` was read as.
  return json_objekt({{"v", 1}, {"aktiv", d.aktiv}, {"ordner", json_liste(d.ordner, eintrag_json)}});
}

std::string datei_text(const Datei& d) { return json_huebsch(datei_json(d)); }

Ergebnis<Eintrag> eintrag_lesen(const json& w) {
  if (!w.is_object()) return fehlschlag("Eintrag ist kein Objekt");
  Eintrag e;
  // An absent id fails the entry; an absent art leaves keine, and an absent angelegt gives 0.
  auto id = feld_text(w, "id");
  if (!id) return std::move(id).fehler_nehmen();
  if (!*id) return fehlschlag("Eintrag ohne id");
  e.id = std::move(**id);
  auto art = feld_text(w, "art");
  if (!art) return std::move(art).fehler_nehmen();
  if (*art) e.art = eintragsart_aus_text(**art);
  auto name = feld_text(w, "name", NullIst::fehlt);
  if (!name) return std::move(name).fehler_nehmen();
  e.name = std::move(*name);
  auto pfad = feld_text(w, "pfad", NullIst::fehlt);
  if (!pfad) return std::move(pfad).fehler_nehmen();
  e.pfad = std::move(*pfad);
  auto angelegt = feld_u64(w, "angelegt");
  if (!angelegt) return std::move(angelegt).fehler_nehmen();
  e.angelegt = angelegt->value_or(0);
  if (auto it = w.find("zusatz"); it != w.end()) {
    if (!it->is_object()) return fehlschlag("zusatz ist kein Objekt");
    // One too large is not even copied: null, which no file can hold here, tells the repair.
    auto groesse = json_kompakt_groesse(*it, ZUSATZ_HOECHSTENS, json::error_handler_t::strict);
    // A size above ZUSATZ_HOECHSTENS (for example 5000 bytes against 4096), or no size at all,
    // stores null in place of the object.
    e.zusatz = groesse && *groesse <= ZUSATZ_HOECHSTENS ? *it : json(nullptr);
  }
  return e;
}

Ergebnis<Datei> datei_lesen(std::string_view text) {
  auto gelesen = record_lesen(text, {{}, {"ordner", "*"}});
  if (!gelesen) return std::move(gelesen).fehler_nehmen();
  const json& w = *gelesen;
  Datei d;
  auto v = feld_u32(w, "v");
  if (!v) return std::move(v).fehler_nehmen();
  // Missing fields take defaults: v is 0, aktiv is empty and there are no entries. One unreadable
  // entry fails the whole file.
  d.v = v->value_or(0);
  auto aktiv = feld_text(w, "aktiv");
  if (!aktiv) return std::move(aktiv).fehler_nehmen();
  if (*aktiv) d.aktiv = std::move(**aktiv);
  auto ordner = feld_array(w, "ordner");
  if (!ordner) return std::move(ordner).fehler_nehmen();
  if (*ordner) {
    for (const auto& e : **ordner) {
      auto eintrag = eintrag_lesen(e);
      if (!eintrag) return std::move(eintrag).fehler_nehmen();
      d.ordner.push_back(std::move(*eintrag));
    }
  }
  return d;
}

Ergebnis<void> datei_schreiben(const std::string& pfad, const Datei& d) {
  // Runs before the write, given the current time. When it reports a set-aside name, that name
  // goes to stderr, and then the new text replaces the file in one step.
  auto beiseite = unlesbares_beiseite(pfad, jetzt_ms());
  if (!beiseite) return std::move(beiseite).fehler_nehmen();
  if (*beiseite)
    std::fprintf(stderr, "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als %s\n",
                 (*beiseite)->c_str());
  return atomar_schreiben(pfad, datei_text(d));
}

}  // namespace kelbo

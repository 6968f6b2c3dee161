// libFuzzer target for the strict readers of the stored records: the list, the folder choice and
// the marker. No crash, no undefined behaviour, whatever the depth; text that is not exactly one
// JSON value (a byte-order mark, a NUL) never reads; what reads is written and reads back to the
// same record, and a repaired list needs no second repair.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/tiefe.hpp"
#include "grund/json.hpp"
#include "ordnerliste/datei.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/konfig.hpp"
#include "ordnerwahl/marke.hpp"

namespace {

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

void liste(std::string_view text) {
  auto d = kelbo::datei_lesen(text);
  if (!d) return;
  auto repariert = kelbo::liste_normalisieren(std::move(*d), 1);
  for (const auto& e : repariert.datei.ordner)
    pruefen(kelbo::json_kompakt_groesse(e.zusatz, kelbo::ZUSATZ_HOECHSTENS, nlohmann::json::error_handler_t::strict) <=
            kelbo::ZUSATZ_HOECHSTENS);
  const std::string neu = kelbo::datei_text(repariert.datei);
  auto zurueck = kelbo::datei_lesen(neu);
  pruefen(zurueck.ok());
  pruefen(*zurueck == repariert.datei);
  pruefen(!kelbo::liste_normalisieren(std::move(*zurueck), 2).geaendert);
}

void konfig(std::string_view text) {
  auto k = kelbo::konfig_lesen(text);
  if (!k) return;
  k->v = 1;
  auto zurueck = kelbo::konfig_lesen(kelbo::konfig_text(*k));
  pruefen(zurueck.ok());
  pruefen(*zurueck == *k);
}

void marke(std::string_view text) {
  auto m = kelbo::marke_aus_text(text);
  if (!m) return;
  m->v = 1;
  auto zurueck = kelbo::marke_aus_text(kelbo::marke_text(*m));
  pruefen(zurueck.ok());
  pruefen(*zurueck == *m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  auto gelesen = kelbo::json_streng_lesen(text);
  if (gelesen) {
    pruefen(text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF"));
    pruefen(kelbo::fuzz::tiefe(gelesen->wert) <= kelbo::JSON_TIEFE_HOECHSTENS);
  }
  liste(text);
  konfig(text);
  marke(text);
  return 0;
}

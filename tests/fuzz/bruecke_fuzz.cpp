// libFuzzer target for the bridge's reading of a call: the body as JSON and every kind of
// argument taken from it. No crash, no undefined behaviour, whatever the depth; a body is read
// or refused with one of the bridge's texts, and a body that is read holds nothing deeper than
// the limit and writes out to text that reads back to the same value.
// Input: the first byte chooses the command, the rest is the body sent as application/json.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/tiefe.hpp"
#include "grund/json.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/bruecke.hpp"

namespace {

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

constexpr const char* SCHLUESSEL = "abcdefghij0123456789";
constexpr const char* BEFEHLE[] = {"ordner_merken", "ordner_stat", "ordner_rmdir", "beenden_bereit", "ordner_zeigen"};

bool ist_ungueltig(const kelbo::Fehler& f, std::string_view name, std::string_view befehl) {
  return f.text.starts_with("invalid args `" + std::string(name) + "` for command `" + std::string(befehl) + "`: ");
}

void argumente(const kelbo::Aufruf& a) {
  const auto& k = std::get<kelbo::Json>(a.koerper);
  for (const char* name : {"id", "zusatz", "path", "nr", "recursive"}) {
    const bool da = k.is_object() && k.contains(name);
    const kelbo::Json* w = da ? &k[name] : nullptr;
    auto t = kelbo::arg_text(a, name);
    pruefen(t ? w && w->is_string() && *t == w->get<std::string>() : ist_ungueltig(std::move(t).fehler_nehmen(), name, a.befehl));
    auto u = kelbo::arg_u64_opt(a, name);
    if (u && *u) pruefen(w && (w->is_number_unsigned() || w->is_number_integer()) && **u == w->get<std::uint64_t>());
    if (!u) pruefen(ist_ungueltig(std::move(u).fehler_nehmen(), name, a.befehl));
    auto b = kelbo::arg_bool_opt(a, name);
    if (b && *b) pruefen(w && w->is_boolean());
    auto j = kelbo::arg_json(a, name);
    pruefen(j ? *j == w : !da);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  const std::string befehl = BEFEHLE[daten[0] % std::size(BEFEHLE)];
  kelbo::rahmen::Brueckenanfrage anfrage;
  anfrage.methode = "POST";
  anfrage.pfad = "/" + befehl;
  anfrage.kopfzeilen = {{"x-rahmen-schluessel", SCHLUESSEL}, {"content-type", kelbo::rahmen::JSON_ART}};
  anfrage.koerper.assign(daten + 1, daten + groesse);
  auto g = kelbo::rahmen::anfrage_lesen(std::move(anfrage), SCHLUESSEL);
  if (g.ablehnung != kelbo::rahmen::Ablehnung::keine) {
    pruefen(g.ablehnung == kelbo::rahmen::Ablehnung::anfrage);
    pruefen(g.text == "Invalid JSON body" || g.text.starts_with("invalid args `"));
    return 0;
  }
  pruefen(g.aufruf.befehl == befehl && !g.aufruf.roh());
  const auto& wert = std::get<kelbo::Json>(g.aufruf.koerper);
  pruefen(kelbo::fuzz::tiefe(wert) <= kelbo::JSON_TIEFE_HOECHSTENS);
  const std::string text = wert.dump();
  auto wieder = kelbo::koerper_lesen(befehl, text, "kaputt");
  pruefen(wieder.ok() && *wieder == wert);
  argumente(g.aufruf);
  return 0;
}

#include <webkit2/webkit2.h>

#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/direkt.hpp"
#include "rahmen/gtk/schemaantwort.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/bruecke.hpp"

namespace kelbo::rahmen {

#if KELBO_AUTOMATION
// Test hooks of the automation build only, and only for the application's own page: a bare echo
// as the benchmarks' baseline, an event to send, the bound of the extension's hand-overs, and
// the framework's counters with the invoke key. None is a command; the permission table never
// sees them.
bool Anwendung::testweg_bedienen(void* roh, const std::string& pfad, const std::string& ursprung,
                                 const Koerperleser& koerper) {
  if (ursprung != ASSET_URSPRUNG) return false;
  if (pfad != "/__echo" && pfad != "/__senden" && pfad != "/__zustand" && pfad != "/__uebergabefrist") return false;
  auto* anfrage = static_cast<WebKitURISchemeRequest*>(roh);
  auto gelesen = koerper();
  if (!gelesen) {
    antwort_senden(anfrage, ablehnung_bauen(400, gelesen.fehler()), ursprung);
    return true;
  }
  if (pfad == "/__echo") {
    Brueckenantwort b;
    b.art = BYTES_ART;
    b.koerper = std::move(*gelesen);
    antwort_senden(anfrage, std::move(b), ursprung);
  } else if (pfad == "/__senden") {
    auto j = Json::parse(gelesen->begin(), gelesen->end(), nullptr, false);
    if (j.is_object() && j.contains("name") && j["name"].is_string()) senden(j["name"].get<std::string>(), j.value("payload", Json()));
    antwort_senden(anfrage, antwort_bauen(Json()), ursprung);
  } else if (pfad == "/__uebergabefrist") {
    auto j = Json::parse(gelesen->begin(), gelesen->end(), nullptr, false);
    if (j.is_object() && j.contains("ms") && j["ms"].is_number_unsigned()) direkt_frist_setzen(j["ms"].get<std::int64_t>());
    antwort_senden(anfrage, antwort_bauen(Json()), ursprung);
  } else {
    Json je = Json::object();
    for (const auto& [name, n] : verteilt_je_) je[name] = n;
    Json direkt = Json::object();
    for (const auto& [name, n] : direkt_je_) direkt[name] = n;
    Json z = {{"schluessel", schluessel_}, {"verteilt", verteilt_}, {"verteilt_je", je}, {"direkt_je", direkt},
              {"zweitstarts", zweitstarts_}};
    antwort_senden(anfrage, antwort_bauen(z), ursprung);
  }
  return true;
}
#endif

}  // namespace kelbo::rahmen

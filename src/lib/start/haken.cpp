/*
 * Holds the hooks the window frame calls at start-up. The two navigation hooks pass the address
 * and the system services through unchanged. The permission hook converts the frame's request kind
 * into a Berechtigung, asks permission_hook, and converts the Entscheid back.
 */
#include "lib/start/haken.hpp"

#include "lib/navigation.hpp"

namespace kelbo {

bool haken_navigation(std::string_view adresse, Systemdienste& dienste) { return on_navigation(adresse, dienste); }

void haken_neues_fenster(std::string_view adresse, Systemdienste& dienste) { on_new_window(adresse, dienste); }

rahmen::Anfrageentscheid haken_berechtigung(rahmen::Anfrageart art) {
  // The initial value andere also covers a request kind outside the enumerators.
  Berechtigung b = Berechtigung::andere;
  switch (art) {
    case rahmen::Anfrageart::mikrofon: b = Berechtigung::mikrofon; break;
    case rahmen::Anfrageart::kamera: b = Berechtigung::kamera; break;
    case rahmen::Anfrageart::standort: b = Berechtigung::standort; break;
    case rahmen::Anfrageart::mitteilungen: b = Berechtigung::mitteilungen; break;
    case rahmen::Anfrageart::andere_aufnahme: b = Berechtigung::andere_aufnahme; break;
    case rahmen::Anfrageart::zeiger_sperre: b = Berechtigung::zeiger_sperre; break;
    case rahmen::Anfrageart::andere: b = Berechtigung::andere; break;
  }
  switch (permission_hook(b)) {
    case Entscheid::erlauben: return rahmen::Anfrageentscheid::erlauben;
    case Entscheid::ablehnen: return rahmen::Anfrageentscheid::ablehnen;
    case Entscheid::standard: return rahmen::Anfrageentscheid::standard;
  }
  // Reached only when permission_hook returns a value outside the three enumerators.
  return rahmen::Anfrageentscheid::standard;
}

}  // namespace kelbo

#include "app/haken.hpp"

#include "navigation/navigation.hpp"

namespace kelbo {

bool haken_navigation(std::string_view adresse, Systemdienste& dienste) { return on_navigation(adresse, dienste); }

void haken_neues_fenster(std::string_view adresse, Systemdienste& dienste) { on_new_window(adresse, dienste); }

rahmen::Anfrageentscheid haken_berechtigung(rahmen::Anfrageart art) {
  Webberechtigung b = Webberechtigung::andere;
  switch (art) {
    case rahmen::Anfrageart::mikrofon: b = Webberechtigung::mikrofon; break;
    case rahmen::Anfrageart::kamera: b = Webberechtigung::kamera; break;
    case rahmen::Anfrageart::standort: b = Webberechtigung::standort; break;
    case rahmen::Anfrageart::mitteilungen: b = Webberechtigung::mitteilungen; break;
    case rahmen::Anfrageart::andere_aufnahme: b = Webberechtigung::andere_aufnahme; break;
    case rahmen::Anfrageart::zeiger_sperre: b = Webberechtigung::zeiger_sperre; break;
    case rahmen::Anfrageart::andere: b = Webberechtigung::andere; break;
  }
  switch (permission_hook(b)) {
    case Entscheid::erlauben: return rahmen::Anfrageentscheid::erlauben;
    case Entscheid::ablehnen: return rahmen::Anfrageentscheid::ablehnen;
    case Entscheid::standard: return rahmen::Anfrageentscheid::standard;
  }
  return rahmen::Anfrageentscheid::standard;
}

}  // namespace kelbo

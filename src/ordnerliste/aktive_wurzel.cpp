/*
 * Picks the folder file commands work in, under the list mutex. That is a local active entry whose
 * folder resolves, retried once after eintrag_zustand reports it present (saving any change it
 * made to the entry). Otherwise, after the mutex is released, it is the account's checked folder.
 */
#include "ordnerliste/aktive_wurzel.hpp"

#include <mutex>

#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

Ergebnis<std::string> aktive_wurzel(Liste& liste, Wahl& wahl, const Verzeichnisse& v) {
  {
    std::lock_guard sperre(liste.mutex);
    auto& ordner = liste.datei.ordner;
    auto it = std::find_if(ordner.begin(), ordner.end(),
                           [&](const Eintrag& e) { return e.id == liste.datei.aktiv && e.art == Eintragsart::lokal; });
    if (it != ordner.end()) {
      if (auto w = lokal_wurzel(*it)) return w;
      auto z = eintrag_zustand(*it);
      if (z.geaendert) liste_nebenbei_speichern(liste);
      if (z.zustand != Zustand::da) return fehlschlag(nicht_erreichbar_text(*it));
      return lokal_wurzel(*it);
    }
  }
  return konto_wurzel_geprueft(wahl, v);
}

}  // namespace kelbo

/*
 * Adapts the folder functions to the command context by passing on its list, choice and
 * directories.
 */
#include "befehle/wurzeln.hpp"

#include "befehle/kontext.hpp"
#include "ordner/pfade.hpp"
#include "ordnerliste/aktive_wurzel.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

Ergebnis<std::string> konto_wurzel(const Kontext& k) { return konto_wurzel(k.wahl, k.verzeichnisse); }
Ergebnis<std::string> konto_wurzel_geprueft(const Kontext& k) { return konto_wurzel_geprueft(k.wahl, k.verzeichnisse); }
Ergebnis<std::string> aktive_wurzel(Kontext& k) { return aktive_wurzel(k.liste, k.wahl, k.verzeichnisse); }

// Prefers the checked folder as reachable, then the unchecked path as unreachable, else no path.
Kontoort konto_ort(const Kontext& k) {
  if (auto geprueft = konto_wurzel_geprueft(k)) return {*geprueft, true};
  if (auto roh = konto_wurzel(k)) return {*roh, false};
  return {std::nullopt, false};
}

Pruefkontext pruef_kontext(const Kontext& k) {
  Pruefkontext p = pruef_kontext(k.verzeichnisse);
  // Every local list folder is added with `false`, and the account folder, when known, becomes the
  // current one in canonical form.
  for (auto& o : lokale_ordner(k.liste)) p.listen_ordner.push_back({std::move(o), false});
  if (auto konto = konto_wurzel(k)) p.aktuell = kanonisch(*konto);
  return p;
}

}  // namespace kelbo

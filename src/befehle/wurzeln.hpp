#pragma once
// The data folders and the folder checks as the commands reach them through the context.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "ordnerwahl/pruefung.hpp"

namespace kelbo {

struct Kontext;

Ergebnis<std::string> konto_wurzel(const Kontext& k);
Ergebnis<std::string> konto_wurzel_geprueft(const Kontext& k);
Ergebnis<std::string> aktive_wurzel(Kontext& k);

// The account's folder as the list views show it.
struct Kontoort {
  std::optional<std::string> pfad;
  bool erreichbar = false;
};
Kontoort konto_ort(const Kontext& k);

// The surroundings of the checks with every local list folder and the current folder.
Pruefkontext pruef_kontext(const Kontext& k);

}  // namespace kelbo

#include "ordnerwahl/benutzerordner.hpp"

#include <cstdlib>
#include <fstream>

#include "grund/verzeichnisse.hpp"

namespace kelbo {

namespace {

std::string_view ohne_raum(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> benutzerordner(std::string_view schluessel) {
  return benutzerordner(schluessel, heimverzeichnis());
}

std::optional<std::string> benutzerordner(std::string_view schluessel, const std::optional<std::string>& heim) {
  auto basis = xdg_basis("XDG_CONFIG_HOME", ".config");
  if (!basis) return std::nullopt;
  std::ifstream ein(*basis + "/user-dirs.dirs");
  if (!ein) return std::nullopt;
  const std::string name = "XDG_" + std::string(schluessel) + "_DIR";
  std::optional<std::string> gefunden;
  std::string zeile;
  while (std::getline(ein, zeile)) {
    std::string_view z = ohne_raum(zeile);
    if (z.empty() || z.front() == '#') continue;
    auto gleich = z.find('=');
    if (gleich == std::string_view::npos || ohne_raum(z.substr(0, gleich)) != name) continue;
    std::string_view w = ohne_raum(z.substr(gleich + 1));
    if (w.size() < 2 || w.front() != '"' || w.back() != '"') continue;
    w = w.substr(1, w.size() - 2);
    std::string wert;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '\\' && i + 1 < w.size()) ++i;
      wert += w[i];
    }
    if (wert.rfind("$HOME", 0) == 0 && (wert.size() == 5 || wert[5] == '/')) {
      if (!heim) continue;
      wert = *heim + wert.substr(5);
    } else if (wert.empty() || wert.front() != '/') {
      continue;
    }
    while (wert.size() > 1 && wert.back() == '/') wert.pop_back();
    gefunden = wert;  // the last line for a key wins, as in a shell
  }
  return gefunden;
}

}  // namespace kelbo

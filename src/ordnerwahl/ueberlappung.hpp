#pragma once
// Whether a folder is, lies inside or contains a folder already in use (the account's folder or
// one of the list).
#include <optional>
#include <string>
#include <vector>

#include "grund/meldung.hpp"

namespace kelbo {

struct Vergleichsordner {
  std::string pfad;
  bool konto = false;  // the account's folder (code "konto"), else a list folder ("liste")
};
std::optional<Meldung> ueberlappung_pruefen(const std::string& ordner, const std::vector<Vergleichsordner>& liste);

}  // namespace kelbo

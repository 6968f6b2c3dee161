#pragma once
// Giving up a chosen data folder that can no longer be reached: the account goes back to the
// default folder. Nothing is copied and nothing in the given-up folder is touched.
#include <cstdint>
#include <string>

#include "grund/ergebnis.hpp"
#include "ordnerwahl/konfig.hpp"

namespace kelbo {

struct Aufgabedaten {
  std::string pfad;       // the default folder, canonical
  std::string verlassen;  // the given-up folder as configured
  bool vorhanden = false;
  std::uint64_t inhalt = 0;
  Vermerk vermerk;
};

struct Aufgegeben {
  Konfig konfig;
  Aufgabedaten aufgabe;
};

// The new configuration, written to `pfad`, or the failure text for the answer.
Ergebnis<Aufgegeben> aufgeben_ausfuehren(const std::string& pfad, Konfig k, const std::string& vorgabe);

}  // namespace kelbo

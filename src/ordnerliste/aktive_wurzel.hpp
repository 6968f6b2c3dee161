#pragma once
#include <string>

#include "grund/ergebnis.hpp"

namespace kelbo {

struct Liste;
struct Wahl;
struct Verzeichnisse;

// The folder the file commands work in: the open local entry's folder (found again beside its
// old place when moved), else the account's checked data folder. Canonical, or the error text.
// Takes the list's mutex; takes no `Sperre`.
Ergebnis<std::string> aktive_wurzel(Liste& liste, Wahl& wahl, const Verzeichnisse& v);

}  // namespace kelbo

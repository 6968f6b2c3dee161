#pragma once
#include <string>

#include "grund/ergebnis.hpp"

namespace kelbo {

// The whole file; on failure the system error text, and its number in `fehlernummer`.
Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer = nullptr);

}  // namespace kelbo

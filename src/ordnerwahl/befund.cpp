/*
 * Maps each Befundart to its text, and an out-of-range value reads as "leer".
 */
#include "ordnerwahl/befund.hpp"

namespace kelbo {

std::string_view befundart_text(Befundart a) {
  switch (a) {
    case Befundart::leer: return "leer";
    case Befundart::fortsetzen: return "fortsetzen";
    case Befundart::inhalt: return "inhalt";
  }
  return "leer";
}

}  // namespace kelbo

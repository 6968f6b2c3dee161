/*
 * Checks the id byte by byte, so any non-ASCII or upper-case character makes it fail.
 */
#include "grund/eintragskennung.hpp"

namespace kelbo {

bool kennung_pruefen(std::string_view t) {
  if (t.size() != 11 || t[0] != 'o') return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    char c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace kelbo

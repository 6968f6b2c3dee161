#include "grund/utf8.hpp"

#include <cstdint>

namespace kelbo {

namespace {

// Length of the valid sequence at i, or 0 with `teil` set to the length of the maximal
// invalid subpart that one U+FFFD replaces.
std::size_t gueltige_laenge(std::string_view s, std::size_t i, std::size_t& teil) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  teil = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t f = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (f < l || f > h) return 0;
    teil = k + 1;
  }
  return n;
}

}  // namespace

std::string utf8_text(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t teil;
    std::size_t n = gueltige_laenge(s, i, teil);
    if (n) {
      aus.append(s.substr(i, n));
      i += n;
    } else {
      aus += "\xEF\xBF\xBD";
      i += teil;
    }
  }
  return aus;
}

bool utf8_gueltig(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t teil;
    std::size_t n = gueltige_laenge(s, i, teil);
    if (!n) return false;
    i += n;
  }
  return true;
}

}  // namespace kelbo

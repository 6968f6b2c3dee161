/*
 * Checks, repairs, decodes and encodes UTF-8, plus a test for Unicode white space. gueltige_laenge
 * is the shared step: it measures one well-formed sequence, or the invalid stretch that one
 * replacement character covers. utf8_text replaces each invalid stretch with U+FFFD, and
 * utf8_gueltig stops at the first one. utf8_zeichen decodes without checking, so its input should
 * first pass through utf8_text.
 */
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
  // C0, C1 and F5 to FF never start a sequence, since C0 and C1 could only give overlong two-byte
  // forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The narrowed second-byte range rules out overlong forms after E0 and F0, surrogates after ED
    // and values above U+10FFFF after F4.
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
    // For a truncated sequence, teil counts the bytes matched so far: "E2 82" at the end gives
    // teil 2, so one U+FFFD covers both bytes.
    if (i + k >= s.size()) return 0;
    std::uint8_t f = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (f < l || f > h) return 0;
    // For E0 80, the check fails at k=1 with teil still 1, so E0 and 80 each become their own
    // U+FFFD.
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
      // teil is at least 1, so the loop always advances.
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

std::vector<char32_t> utf8_zeichen(std::string_view s) {
  std::vector<char32_t> aus;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<std::uint8_t>(s[i]);
    // Only the lead byte sets the length. For C3 A9, n=2 and z=0x03, then (0x03<<6)|0x29 gives
    // 0xE9; the bound stops at the end of the string.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t z = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) z = (z << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    aus.push_back(z);
    i += n;
  }
  return aus;
}

void utf8_anhaengen(std::string& aus, char32_t z) {
  // For 0xE9, which is below 0x800, this appends C0|0x03 = C3 and 80|0x29 = A9.
  if (z < 0x80) {
    aus += static_cast<char>(z);
  } else if (z < 0x800) {
    aus += static_cast<char>(0xC0 | (z >> 6));
    aus += static_cast<char>(0x80 | (z & 0x3F));
  } else if (z < 0x10000) {
    aus += static_cast<char>(0xE0 | (z >> 12));
    aus += static_cast<char>(0x80 | ((z >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (z & 0x3F));
  } else {
    aus += static_cast<char>(0xF0 | (z >> 18));
    aus += static_cast<char>(0x80 | ((z >> 12) & 0x3F));
    aus += static_cast<char>(0x80 | ((z >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (z & 0x3F));
  }
}

bool unicode_leerraum(char32_t z) {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}


}  // namespace kelbo

#include "grund/namen.hpp"

#include <cstdint>
#include <vector>

#include "grund/utf8.hpp"

namespace kelbo {

namespace {

std::vector<char32_t> dekodieren(std::string_view s) {
  std::vector<char32_t> aus;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t z = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) z = (z << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    aus.push_back(z);
    i += n;
  }
  return aus;
}

void kodieren(char32_t z, std::string& aus) {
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

// The Unicode White_Space property.
bool leerraum(char32_t z) {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}

}  // namespace

std::optional<std::string> name_normalisieren(std::string_view text) {
  std::string gueltig = utf8_text(text);
  std::string aus;
  std::size_t zeichen = 0;
  bool luecke = false;
  for (char32_t z : dekodieren(gueltig)) {
    if (z < 0x20 || (z >= 0x7F && z <= 0x9F)) z = ' ';
    if (leerraum(z)) {
      luecke = true;
      continue;
    }
    if (luecke && !aus.empty()) {
      aus += ' ';
      ++zeichen;
    }
    luecke = false;
    kodieren(z, aus);
    ++zeichen;
  }
  if (aus.empty() || zeichen > NAME_HOECHSTENS) return std::nullopt;
  return aus;
}

bool nur_leerraum(std::string_view text) {
  for (char32_t z : dekodieren(utf8_text(text)))
    if (!leerraum(z)) return false;
  return true;
}

std::optional<std::string> name_aus_pfad(std::string_view pfad) {
  while (pfad.size() > 1 && pfad.back() == '/') pfad.remove_suffix(1);
  // Trailing "." components do not name anything; a final ".." gives no name.
  for (;;) {
    if (pfad == "/" || pfad.empty()) return std::nullopt;
    auto schnitt = pfad.rfind('/');
    std::string_view letzt = schnitt == std::string_view::npos ? pfad : pfad.substr(schnitt + 1);
    if (letzt == "..") return std::nullopt;
    if (letzt == "." || letzt.empty()) {
      pfad = schnitt == std::string_view::npos ? std::string_view{} : pfad.substr(0, schnitt);
      while (pfad.size() > 1 && pfad.back() == '/') pfad.remove_suffix(1);
      continue;
    }
    return name_normalisieren(utf8_text(letzt));
  }
}

}  // namespace kelbo

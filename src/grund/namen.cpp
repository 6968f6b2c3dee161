/*
 * Turns user text, or a path's last component, into a display name. Input first passes through
 * utf8_text. Control characters then become spaces, and runs of Unicode white space shrink to one
 * space.
 */
#include "grund/namen.hpp"

#include <cstdint>
#include <vector>

#include "grund/utf8.hpp"

namespace kelbo {

std::optional<std::string> name_normalisieren(std::string_view text) {
  std::string gueltig = utf8_text(text);
  std::string aus;
  std::size_t zeichen = 0;
  bool luecke = false;
  for (char32_t z : utf8_zeichen(gueltig)) {
    if (z < 0x20 || (z >= 0x7F && z <= 0x9F)) z = ' ';
    if (unicode_leerraum(z)) {
      luecke = true;
      continue;
    }
    // A gap is written only between two kept characters, which also trims both ends: "  a \t b "
    // gives "a b".
    if (luecke && !aus.empty()) {
      aus += ' ';
      ++zeichen;
    }
    luecke = false;
    utf8_anhaengen(aus, z);
    ++zeichen;
  }
  // The limit counts code points, inserted spaces included, not bytes.
  if (aus.empty() || zeichen > NAME_HOECHSTENS) return std::nullopt;
  return aus;
}

bool nur_leerraum(std::string_view text) {
  for (char32_t z : utf8_zeichen(utf8_text(text)))
    if (!unicode_leerraum(z)) return false;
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
      // "a/b/." steps back to "a/b" and gives "b"; a bare "." leaves nothing and gives none.
      pfad = schnitt == std::string_view::npos ? std::string_view{} : pfad.substr(0, schnitt);
      while (pfad.size() > 1 && pfad.back() == '/') pfad.remove_suffix(1);
      continue;
    }
    return name_normalisieren(utf8_text(letzt));
  }
}

}  // namespace kelbo

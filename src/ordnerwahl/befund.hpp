#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kelbo {

enum class Befundart { leer, fortsetzen, inhalt };
std::string_view befundart_text(Befundart a);

// The verdict of the suitability check on an acceptable folder.
struct Befund {
  std::string pfad;  // canonical
  std::uint64_t dateien = 0;
  std::uint64_t ordner = 0;
  bool gekuerzt = false;
  bool kelbo = false;
  bool obsidian = false;
  Befundart art = Befundart::leer;
};

}  // namespace kelbo

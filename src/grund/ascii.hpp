#pragma once
#include <string>
#include <string_view>

namespace kelbo {
// Only A-Z change: names in URLs, headers and file endings are ASCII, and no locale may turn
// other bytes into something else.
constexpr char ascii_klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_klein(std::string_view text) {
  std::string ergebnis(text);
  for (char& c : ergebnis) c = ascii_klein(c);
  return ergebnis;
}

constexpr bool gleich_ohne_fall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_klein(a[i]) != ascii_klein(b[i])) return false;
  return true;
}
}  // namespace kelbo

#include "grund/prozent.hpp"

namespace kelbo {

namespace {

int hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that does not begin two hex digits stays as it is, or with `streng` fails the whole.
bool dekodieren(std::string_view s, bool streng, std::string& aus) {
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int h = i + 2 < s.size() ? hexwert(s[i + 1]) : -1, l = i + 2 < s.size() ? hexwert(s[i + 2]) : -1;
      if (h >= 0 && l >= 0) {
        aus += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
      if (streng) return false;
    }
    aus += s[i];
  }
  return true;
}

}  // namespace

std::string prozent_dekodieren(std::string_view s) {
  std::string aus;
  dekodieren(s, false, aus);
  return aus;
}

std::optional<std::string> prozent_streng_dekodieren(std::string_view s) {
  std::string aus;
  if (!dekodieren(s, true, aus)) return std::nullopt;
  return aus;
}

}  // namespace kelbo

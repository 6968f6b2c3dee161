#include "grund/prozent.hpp"

namespace kelbo {

namespace {

int hexwert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string prozent_dekodieren(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hexwert(s[i + 1]), l = hexwert(s[i + 2]);
      if (h >= 0 && l >= 0) {
        aus += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    aus += s[i];
  }
  return aus;
}

}  // namespace kelbo

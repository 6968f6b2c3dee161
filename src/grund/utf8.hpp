#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kelbo {
// The bytes as UTF-8 text; every invalid sequence (maximal subpart) becomes U+FFFD.
std::string utf8_text(std::string_view bytes);
bool utf8_gueltig(std::string_view bytes);

// The code points of text that is valid UTF-8 (as utf8_text returns it).
std::vector<char32_t> utf8_zeichen(std::string_view text);
// Appends the code point as UTF-8.
void utf8_anhaengen(std::string& aus, char32_t z);
// The Unicode White_Space property.
bool unicode_leerraum(char32_t z);
}  // namespace kelbo

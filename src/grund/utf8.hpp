#pragma once
#include <string>
#include <string_view>

namespace kelbo {
// The bytes as UTF-8 text; every invalid sequence (maximal subpart) becomes U+FFFD.
std::string utf8_text(std::string_view bytes);
bool utf8_gueltig(std::string_view bytes);
}  // namespace kelbo

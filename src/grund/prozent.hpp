#pragma once
#include <string>
#include <string_view>

namespace kelbo {
// "%" with two hex digits becomes that byte; everything else, a lone "%" too, stays as it is.
std::string prozent_dekodieren(std::string_view text);
}  // namespace kelbo

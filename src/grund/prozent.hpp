#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kelbo {
// "%" with two hex digits becomes that byte; everything else, a lone "%" too, stays as it is.
std::string prozent_dekodieren(std::string_view text);
// The same where every "%" must begin two hex digits; none where one does not.
std::optional<std::string> prozent_streng_dekodieren(std::string_view text);
}  // namespace kelbo

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kelbo {

inline constexpr std::size_t NAME_HOECHSTENS = 80;

// Control characters to spaces, white space collapsed and trimmed; 1 to 80 characters or none.
std::optional<std::string> name_normalisieren(std::string_view text);
// The last component of the path through name_normalisieren; none for "/" and a final "..".
std::optional<std::string> name_aus_pfad(std::string_view pfad);
// Empty, or only characters with the Unicode White_Space property.
bool nur_leerraum(std::string_view text);

}  // namespace kelbo

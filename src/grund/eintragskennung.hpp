#pragma once
#include <string_view>

namespace kelbo {

// The form of a list entry's own id: "o" followed by 10 characters of [0-9a-z].
bool kennung_pruefen(std::string_view text);

}  // namespace kelbo

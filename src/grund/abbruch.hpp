#pragma once
// A programming error ends the process at once after its message; nothing unwinds.
#include <string_view>

namespace kelbo {
[[noreturn]] void programmfehler(std::string_view meldung);
}

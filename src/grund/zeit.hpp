#pragma once
#include <cstdint>

namespace kelbo {
// Milliseconds (seconds) since the Unix epoch; 0 when the clock lies before it.
std::uint64_t jetzt_ms();
std::uint64_t jetzt_s();
}  // namespace kelbo

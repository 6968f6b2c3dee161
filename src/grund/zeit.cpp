/*
 * Reads the system clock as milliseconds since the Unix epoch, with earlier times clamped to 0;
 * seconds are those milliseconds truncated.
 */
#include "grund/zeit.hpp"

#include <chrono>

namespace kelbo {
std::uint64_t jetzt_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}
std::uint64_t jetzt_s() { return jetzt_ms() / 1000; }
}  // namespace kelbo

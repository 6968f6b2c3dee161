#pragma once
// Z85 text encoding and the per-start invoke key of the bridge.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelbo::rahmen {

inline constexpr std::size_t SCHLUESSEL_LAENGE = 20;

// Each group of 4 bytes (big-endian) becomes 5 characters, most significant digit first. The
// length must be a multiple of 4: anything else is a programming error.
std::string z85(std::span<const std::uint8_t> bytes);

// 16 bytes from the operating system's random source, Z85-encoded. A failing random source is a
// programming error, its message begun with `vorsatz`.
std::string aufrufschluessel_erzeugen(std::string_view vorsatz);

}  // namespace kelbo::rahmen

#pragma once
// Z85 text encoding and the per-start invoke key of the bridge.
#include <cstdint>
#include <span>
#include <string>

namespace kelbo::rahmen {

inline constexpr std::size_t SCHLUESSEL_LAENGE = 20;

// Each group of 4 bytes (big-endian) becomes 5 characters, most significant digit first. The
// length must be a multiple of 4: anything else is a programming error.
std::string z85(std::span<const std::uint8_t> bytes);

// 16 bytes from the operating system's random source, Z85-encoded. A failing random source is a
// programming error.
std::string aufrufschluessel_erzeugen();

}  // namespace kelbo::rahmen

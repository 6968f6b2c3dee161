#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"

namespace kelbo {

// Far above any record this program writes.
inline constexpr std::size_t MAX_LESEN = std::size_t{64} << 20;

// The whole regular file of at most MAX_LESEN bytes; on failure the system error text, and its
// number in `fehlernummer`. Anything else under the name (a FIFO, a device, a socket, a folder)
// fails without blocking.
Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer = nullptr);

// When a regular file lies at `pfad` that ganz_lesen could not take (too large, not readable):
// the error number it would fail with, told without reading the content; else 0.
int unlesbare_datei(const std::string& pfad);

// A state file is never replaced by a write unless it could be read: a regular file at `pfad`
// that cannot be read is moved aside, in its folder, as "{pfad}.kaputt-{ms}". The result is that
// new path, none when nothing had to move, or the error of the move.
Ergebnis<std::optional<std::string>> unlesbares_beiseite(const std::string& pfad, std::uint64_t jetzt_ms);

}  // namespace kelbo

#pragma once
#include <cstddef>
#include <string>

#include "grund/ergebnis.hpp"

namespace kelbo {

// Far above any record this program writes.
inline constexpr std::size_t MAX_LESEN = std::size_t{64} << 20;

// The whole regular file of at most MAX_LESEN bytes; on failure the system error text, and its
// number in `fehlernummer`. Anything else under the name (a FIFO, a device, a socket, a folder)
// fails without blocking.
Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer = nullptr);

}  // namespace kelbo

#pragma once
// The request headers of ordner_schreiben, read by their byte rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Header values count only when every byte is visible ASCII or a tab.
std::optional<std::string> kopf_wert(const Aufruf& a, std::string_view name);
// The page path of "x-kelbo-pfad", or "Kein Pfad".
Ergebnis<std::string> schreibpfad(const Aufruf& a);
// The epoch of "x-kelbo-epoche"; anything but a decimal u64 (optional "+") is none.
std::optional<std::uint64_t> kopf_epoche(const Aufruf& a);

}  // namespace kelbo

#pragma once
#include <string>

namespace kelbo {

struct Datei;

// "o" and 10 base-36 digits of a SipHash-1-3 over time, process id and a counter; drawn again
// while the list already holds the id.
std::string kennung_neu(const Datei& liste);

}  // namespace kelbo

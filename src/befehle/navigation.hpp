#pragma once
// `extern_oeffnen`: an address the page asks the system to open.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Inline command `extern_oeffnen` {url}: null, or the parser's text, "Diese Adresse öffnet
// Kelbo nicht", or the opener's error text.
Ergebnis<Antwort> befehl_extern_oeffnen(Kontext& k, const Aufruf& a);

}  // namespace kelbo

#pragma once
// `speicher_wache`: the storage guard's finding of this start.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Inline command: null, or the finding.
Ergebnis<Antwort> befehl_speicher_wache(Kontext& k, const Aufruf& a);

}  // namespace kelbo

#pragma once
// `beenden_bereit`: the page's answer to the quit handshake.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Inline command: {nr: u64} -> bool.
Ergebnis<Antwort> befehl_beenden_bereit(Kontext& k, const Aufruf& a);

}  // namespace kelbo

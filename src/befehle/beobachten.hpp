#pragma once
// The folder watcher started by the page.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Command `ordner_beobachten` → {neu, pfad}.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_beobachten(Kontext& k, Aufruf a);

}  // namespace kelbo

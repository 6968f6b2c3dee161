#pragma once
// `ordner_wurzel`: where the page's data lives and in what state, with the current epoch.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// `Wurzelstand`: {pfad, vorgabe, gewaehlt, erreichbar, fehler, vermerke, laeuft, verlassen,
// aktiv, epoche, konto}. The caller holds `Sperre` shared.
Ergebnis<Json> wurzelstand(Kontext& k);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wurzel(Kontext& k, Aufruf a);

}  // namespace kelbo

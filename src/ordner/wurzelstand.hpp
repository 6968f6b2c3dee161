#pragma once
// `ordner_wurzel`: where the page's data lives and in what state, with the current epoch.
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "befehle/kontext.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

// `Wurzelstand`: {pfad, vorgabe, gewaehlt, erreichbar, fehler, vermerke, laeuft, verlassen,
// aktiv, epoche, konto}. The caller holds `Sperre` shared.
Ergebnis<Json> wurzelstand(Kontext& k);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wurzel(Kontext& k, Aufruf a);

}  // namespace kelbo

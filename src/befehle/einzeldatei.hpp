#pragma once
// `datei_speichern` and `datei_oeffnen`: single files the page hands to the user.
#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Both answer {ok: true, abgebrochen, datei}; the save dialog starts in the user's download folder.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_speichern(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_oeffnen(Kontext& k, Aufruf a);

}  // namespace kelbo

#pragma once
// Choosing another data folder for the account and switching to it: the choice is judged and
// kept with a token; the switch checks everything again, moves the data, records the switch in
// "ordner.json" and only then changes the folder in memory. Giving up a folder that is gone.
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

struct Kontext;

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_waehlen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wechseln(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aufgeben(Kontext& k, Aufruf a);

}  // namespace kelbo

#pragma once
// The folder list commands: list, open, remove, rename, remember extra data, reveal.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

struct Kontext;

// The bodies, each with `Sperre` already held by the caller in the command's mode.
Json listenstand(Kontext& k);                                  // Listenstand {aktiv, epoche, ordner}
Json oeffnen(Kontext& k, const std::string& id);               // Oeffnungsergebnis
// The folder to reveal, canonical, or the failure text.
Ergebnis<std::string> zeigen_ordner(Kontext& k, const std::optional<std::string>& id);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_liste(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_oeffnen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aus_liste(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_umbenennen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_merken(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_zeigen(Kontext& k, Aufruf a);

}  // namespace kelbo

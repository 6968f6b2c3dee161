#pragma once
// The folder list commands: list, open, remove, rename, remember extra data, reveal.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "ordnerliste/liste.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

struct Kontext;

// The account's folder as the list views show it.
struct Kontoort {
  std::optional<std::string> pfad;
  bool erreichbar = false;
};
Kontoort konto_ort(Kontext& k);

// The bodies, each with `Sperre` already held by the caller in the command's mode.
Json listenstand(Kontext& k);                                  // Listenstand {aktiv, epoche, ordner}
Json oeffnen(Kontext& k, const std::string& id);               // Oeffnungsergebnis
Listenergebnis aus_liste(Liste& liste, const std::string& id);
Listenergebnis umbenennen(Liste& liste, const std::string& id, const std::string& name);
Listenergebnis merken(Liste& liste, const std::string& id, const Json& zusatz);
// The folder to reveal, canonical, or the failure text.
Ergebnis<std::string> zeigen_ordner(Kontext& k, const std::optional<std::string>& id);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_liste(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_oeffnen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aus_liste(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_umbenennen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_merken(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_zeigen(Kontext& k, Aufruf a);

}  // namespace kelbo

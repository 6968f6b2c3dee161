#pragma once
// Adding folders to the list and finding a moved list folder again, both through the system's
// folder chooser; no lock is held while it is open.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

struct Kontext;

// A folder that is there already, or a new one created at the picked place.
enum class Hinzufuegeweg { vorhanden, neu };

// The chooser on the blocking pool: the picked folder, none when cancelled, or the chooser's
// error text. The start folder is passed on only when it is an existing directory.
laufzeit::Aufgabe<Ergebnis<std::optional<std::string>>> ordner_dialog(Kontext& k, std::string titel,
                                                                     std::optional<std::string> start);

// What follows the pick, with `Sperre` held shared by the caller: the Hinzufuegeergebnis.
Json hinzufuegen_nach_wahl(Kontext& k, Hinzufuegeweg weg, const std::string& name, const std::string& gewaehlt);
Json suchen_nach_wahl(Kontext& k, const std::string& id, const std::string& gewaehlt);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_hinzufuegen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_suchen(Kontext& k, Aufruf a);

}  // namespace kelbo

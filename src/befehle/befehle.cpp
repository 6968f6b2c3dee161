/*
 * Holds the fixed table that maps each command name the page may call to its body, and offers it
 * whole as a span or row by row by name. A row added needs the array size raised; more rows than
 * the size do not compile.
 */
#include "befehle/befehle.hpp"

#include <array>

#include "befehle/beenden.hpp"
#include "befehle/beobachten.hpp"
#include "befehle/dateibefehle.hpp"
#include "befehle/einzeldatei.hpp"
#include "befehle/hinzufuegen.hpp"
#include "befehle/listenbefehle.hpp"
#include "befehle/navigation.hpp"
#include "befehle/speicher.hpp"
#include "befehle/verteiler.hpp"
#include "befehle/wahlbefehle.hpp"
#include "befehle/wurzelbefehle.hpp"

namespace kelbo {

namespace {

// Each body's pointer type picks the variant alternative: a function returning Ergebnis<Antwort>
// runs inline, one returning laufzeit::Aufgabe runs as a pool task; e.g. beenden_bereit is inline,
// ordner_readdir a task.
const std::array<Befehl, 27> tabelle{{
    {"ordner_readdir", &befehl_ordner_readdir},
    {"ordner_stat", &befehl_ordner_stat},
    {"ordner_lesen", &befehl_ordner_lesen},
    {"ordner_schreiben", &befehl_ordner_schreiben},
    {"ordner_loeschen", &befehl_ordner_loeschen},
    {"ordner_mkdir", &befehl_ordner_mkdir},
    {"ordner_rmdir", &befehl_ordner_rmdir},
    {"ordner_rename", &befehl_ordner_rename},
    {"ordner_wurzel", &befehl_ordner_wurzel},
    {"ordner_zeigen", &befehl_ordner_zeigen},
    {"ordner_beobachten", &befehl_ordner_beobachten},
    {"ordner_waehlen", &befehl_ordner_waehlen},
    {"ordner_wechseln", &befehl_ordner_wechseln},
    {"ordner_aufgeben", &befehl_ordner_aufgeben},
    {"ordner_umzug_abbrechen", &befehl_ordner_umzug_abbrechen},
    {"ordner_liste", &befehl_ordner_liste},
    {"ordner_hinzufuegen", &befehl_ordner_hinzufuegen},
    {"ordner_oeffnen", &befehl_ordner_oeffnen},
    {"ordner_aus_liste", &befehl_ordner_aus_liste},
    {"ordner_umbenennen", &befehl_ordner_umbenennen},
    {"ordner_suchen", &befehl_ordner_suchen},
    {"ordner_merken", &befehl_ordner_merken},
    {"datei_speichern", &befehl_datei_speichern},
    {"datei_oeffnen", &befehl_datei_oeffnen},
    {"extern_oeffnen", &befehl_extern_oeffnen},
    {"speicher_wache", &befehl_speicher_wache},
    {"beenden_bereit", &befehl_beenden_bereit},
}};

}  // namespace

std::span<const Befehl> befehle() { return tabelle; }

// Linear scan in table order; the names here are all distinct, so the first match is the only one.
const Befehl* befehl_suchen(std::string_view name) {
  for (const auto& b : tabelle)
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace kelbo

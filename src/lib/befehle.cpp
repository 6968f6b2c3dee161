/*
 * Holds the fixed table that maps each command name to the body that answers it, and looks names
 * up there. Every command except extern_oeffnen is bound to a placeholder that fails with a
 * message naming the command, either as an immediate body or as a task. Lookup scans the table in
 * order.
 */
#include "lib/befehle.hpp"

#include <array>

#include "lib/navigation.hpp"

namespace kelbo {

namespace {

// Until a command's own module lands it refuses plainly; nothing answers a made-up result.
Ergebnis<Antwort> noch_nicht(const Aufruf& a) {
  return fehlschlag("Befehl " + a.befehl + " ist in diesem Stand noch nicht verfügbar");
}
Ergebnis<Antwort> sofort_fehlt(Kontext&, const Aufruf& a) { return noch_nicht(a); }
// Aufruf is taken by value, so the coroutine frame keeps its own copy across suspension.
laufzeit::Aufgabe<Ergebnis<Antwort>> aufgabe_fehlt(Kontext&, Aufruf a) { co_return noch_nicht(a); }

constexpr Sofortkoerper S = &sofort_fehlt;
constexpr Aufgabenkoerper T = &aufgabe_fehlt;

// The array size must equal the number of entries; more entries fail to compile.
const std::array<Befehl, 27> tabelle{{
    {"ordner_readdir", T},
    {"ordner_stat", T},
    {"ordner_lesen", T},
    {"ordner_schreiben", T},
    {"ordner_loeschen", T},
    {"ordner_mkdir", T},
    {"ordner_rmdir", T},
    {"ordner_rename", T},
    {"ordner_wurzel", T},
    {"ordner_zeigen", T},
    {"ordner_beobachten", T},
    {"ordner_waehlen", T},
    {"ordner_wechseln", T},
    {"ordner_aufgeben", T},
    {"ordner_umzug_abbrechen", S},
    {"ordner_liste", T},
    {"ordner_hinzufuegen", T},
    {"ordner_oeffnen", T},
    {"ordner_aus_liste", T},
    {"ordner_umbenennen", T},
    {"ordner_suchen", T},
    {"ordner_merken", T},
    {"datei_speichern", T},
    {"datei_oeffnen", T},
    {"extern_oeffnen", &befehl_extern_oeffnen},
    {"speicher_wache", S},
    {"beenden_bereit", S},
}};

}  // namespace

std::span<const Befehl> befehle() { return tabelle; }

const Befehl* befehl_suchen(std::string_view name) {
  // Linear scan; the first matching name wins, and an unknown name yields nullptr.
  for (const auto& b : tabelle)
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace kelbo

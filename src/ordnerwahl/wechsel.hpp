#pragma once
// Choosing another data folder for the account and switching to it: the choice is judged and
// kept with a token; the switch checks everything again, moves the data, records the switch in
// "ordner.json" and only then changes the folder in memory.
#include <optional>
#include <string>
#include <vector>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "grund/meldung.hpp"
#include "ordnerwahl/befund.hpp"
#include "ordnerwahl/konfig.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

struct Kontext;
struct Liste;
struct Pruefkontext;
struct Wahl;

inline constexpr const char* TEXT_WECHSEL_LAEUFT = "Ein Ordnerwechsel läuft gerade";

Meldung meldung_lokal_offen();
// The refusal "lokal_offen" while a local list folder is the open entry.
std::optional<Meldung> lokal_offen_pruefen(Liste& liste);

// Removes every given-up record of the folder (by comparison form).
void verlassen_bereinigen(std::vector<Verlassen>& verlassen, const std::string& ordner);

// The next journal number: the greater of now and one more than the largest stored.
std::uint64_t vermerk_nr(const std::vector<Vermerk>& vermerke, std::uint64_t jetzt_ms);
// Appends and keeps the newest `hoechstens`.
template <class T>
void anhaengen_begrenzt(std::vector<T>& liste, T neu, std::size_t hoechstens) {
  liste.push_back(std::move(neu));
  if (liste.size() > hoechstens) liste.erase(liste.begin(), liste.end() - static_cast<std::ptrdiff_t>(hoechstens));
}

// True when the old folder went to the trash: only a folder that the application created and that
// holds nothing but its marker.
Ergebnis<bool> alten_ordner_entsorgen(const std::string& alt);

// "w{ms}-{counter}"
std::string token_neu();

JsonGeordnet befund_json(const Befund& b);

// `name` as checked by ordnername_pruefen; `ort` the place picked or the documents folder.
Ergebnis<JsonGeordnet> wahl_nach_name(Wahl& wahl, const std::string& ort, const std::string& name,
                                      const Pruefkontext& kontext, const Json& alt);

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_waehlen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wechseln(Kontext& k, Aufruf a);

}  // namespace kelbo

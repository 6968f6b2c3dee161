#pragma once
// What choosing another data folder for the account and switching to it are made of: the
// journal, the token of a pending choice, the answers of a choice and the old folder's disposal.
#include <optional>
#include <string>
#include <vector>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "grund/meldung.hpp"
#include "ordnerwahl/befund.hpp"
#include "ordnerwahl/konfig.hpp"

namespace kelbo {

struct Pruefkontext;
struct Vorauswahl;
struct Wahl;

inline constexpr const char* TEXT_WECHSEL_LAEUFT = "Ein Ordnerwechsel läuft gerade";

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

// The answers of a choice: the current folder as "alt", a refusal, or the verdict with its token.
JsonGeordnet wahl_alt_json(const std::optional<std::string>& alt);
JsonGeordnet wahl_abgelehnt(const Meldung& m, const JsonGeordnet& alt);
JsonGeordnet wahl_mit_befund(const std::string& token, const Befund& b, const JsonGeordnet& alt);

// Replaces the pending choice; the one before it is no longer valid.
void vorauswahl_setzen(Wahl& wahl, Vorauswahl v);

// `name` as checked by ordnername_pruefen; `ort` the place picked or the documents folder.
Ergebnis<JsonGeordnet> wahl_nach_name(Wahl& wahl, const std::string& ort, const std::string& name,
                                      const Pruefkontext& kontext, const Json& alt);

}  // namespace kelbo

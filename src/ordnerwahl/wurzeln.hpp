#pragma once
// The default data folder and the account's data folder.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"

namespace kelbo {

struct Wahl;
struct Verzeichnisse;

inline constexpr const char* VORGABE_NAME = "Kelbo";

// "wurzel" as stored; none when absent or only white space.
std::optional<std::string> gewaehlte_wurzel(const Wahl& wahl);
// {DOCUMENTS}/Kelbo, else {home}/Documents/Kelbo; neither canonicalised nor tested.
Ergebnis<std::string> vorgabe_pfad(const Verzeichnisse& v);
// A directory holding its marker file: its canonical path.
Ergebnis<std::string> wurzel_erreichbar(const std::string& pfad);
// True when the folder was created now (with the "aktiv" marker); nothing is done when
// anything lies at the path already.
Ergebnis<bool> ordner_anlegen_mit_marke(const std::string& pfad, bool mit_eltern);
// Creates the default folder when missing; its canonical path.
Ergebnis<std::string> vorgabe_sichern(const std::string& pfad);
// Without any check: the chosen folder as stored, else vorgabe_pfad.
Ergebnis<std::string> konto_wurzel(const Wahl& wahl, const Verzeichnisse& v);
// Reachable and canonical; a chosen folder is never replaced by the default one.
Ergebnis<std::string> konto_wurzel_geprueft(const Wahl& wahl, const Verzeichnisse& v);

}  // namespace kelbo

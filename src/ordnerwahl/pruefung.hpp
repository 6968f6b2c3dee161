#pragma once
// The suitability checks of a folder that is to become a data folder (`ordner_pruefen`) or of a
// place where a new one is to be created (`ort_pruefen`). They only look, except for the write
// probe, which creates a file and removes it again.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grund/meldung.hpp"
#include "ordnerwahl/befund.hpp"
#include "ordnerwahl/ueberlappung.hpp"

namespace kelbo {

struct Verzeichnisse;

struct Pruefkontext {
  std::vector<std::string> app_ordner;
  std::vector<std::string> programm_ordner;
  std::vector<std::string> standard_ordner;
  std::vector<Vergleichsordner> listen_ordner;
  std::optional<std::string> aktuell;  // canonical konto_wurzel
  std::optional<std::string> heim;     // kanonisch_oder_roh of the home folder
};

// The application's, the program's and the user's standard folders and the home folder; the
// list folders and the current folder are the caller's to add.
Pruefkontext pruef_kontext(const Verzeichnisse& v);

// The verdict on an acceptable folder, or the refusal.
std::variant<Befund, Meldung> ordner_pruefen(const std::string& pfad, const Pruefkontext& kontext);

// The path the new folder will have (a free variant of the name when it is taken), or the refusal.
std::variant<std::string, Meldung> ort_pruefen(const std::string& ort, const std::string& name,
                                               const Pruefkontext& kontext);

bool systemordner(const std::string& pfad, const std::optional<std::string>& heim);
bool netzlaufwerk(const std::string& pfad);
bool schreibprobe(const std::string& ordner);

struct Inhaltszahl {
  std::uint64_t dateien = 0;
  std::uint64_t ordner = 0;
  bool gekuerzt = false;
};
Inhaltszahl inhalt_zaehlen(const std::string& ordner);

}  // namespace kelbo

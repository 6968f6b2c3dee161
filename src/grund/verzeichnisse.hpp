#pragma once
// The application's per-user directories: an XDG base directory joined with the identifier.
// Working them out creates nothing on disk.
#include <optional>
#include <string>

namespace kelbo {

struct Verzeichnisse {
  std::optional<std::string> heim;    // $HOME, else the user database
  std::optional<std::string> konfig;  // "ordner.json", "ordnerliste.json"
  std::optional<std::string> daten;   // "speicher-wache.json", "speicher-wache.log"; also local data
  std::optional<std::string> lokal;   // the same directory as daten: the web engine's storage
  std::optional<std::string> cache;   // "Oeffnen"
  std::optional<std::string> log;     // lokal + "/logs"
};

// Reads HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME now.
Verzeichnisse verzeichnisse_ermitteln();

// The home directory: $HOME when set and not empty, else the user database's entry when not empty.
std::optional<std::string> heimverzeichnis();

// An XDG base variable counts when set, not empty and absolute.
std::optional<std::string> xdg_basis(const char* variable, const char* unter_heim);

}  // namespace kelbo

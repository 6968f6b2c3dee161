#pragma once
// The application context: everything the framework needs before the first window exists,
// compiled in and assembled once per process by the application.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/berechtigungen.hpp"

namespace kelbo {

struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string vorabversion;  // after "-", empty when none
  std::string bau;           // after "+", empty when none
  bool operator==(const Semver&) const = default;
};

// Semantic Versioning 2.0.0, strictly: no leading zeros, no missing parts, nothing trailing.
Ergebnis<Semver> semver_lesen(std::string_view text);

struct Paketinfo {
  std::string name;
  Semver version;
  std::string autoren;
  std::string beschreibung;
  std::string paketname;
};

// Scripts the framework injects into every page at document start, in this order.
enum class Seitenskript {
  rahmen_kern,  // creates the global script object with invoke and listen
};

struct Anwendungskontext {
  // Identity
  std::string produkt;
  std::string version;
  std::string kennung;
  Paketinfo paket;

  // The policy of every HTML page of the asset table, sent as it is (no nonce or hash sources).
  Richtlinie richtlinie;

  // Page API
  std::vector<Seitenskript> seitenskripte;

  // Icons: paths in the asset table; the first PNG is the default window icon, whose file the
  // framework decodes.
  std::vector<std::string> symbole;
  std::vector<std::uint8_t> fenstersymbol;

  AssetTabelle assets;
  Berechtigungstabelle berechtigungen;
};

}  // namespace kelbo

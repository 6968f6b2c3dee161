#pragma once
// The application context: everything the framework needs before the first window exists,
// compiled in and assembled once per process by the application.
#include <cstdint>
#include <span>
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

// Decoded image, four bytes per pixel (red, green, blue, alpha), rows from the top.
struct Rgba {
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
  std::vector<std::uint8_t> pixel;
};

// A non-interlaced PNG of bit depth 8 (grey, grey+alpha, RGB, RGBA or palette).
Ergebnis<Rgba> png_dekodieren(std::span<const std::uint8_t> png);

// Scripts the framework injects into every page at document start, in this order.
enum class Seitenskript {
  rahmen_kern,  // creates the global script object with invoke and listen
  dialog,       // file-dialog service, attaches to the global object
  oeffner,      // system opener, likewise
};

struct Anwendungskontext {
  // Identity
  std::string produkt;
  std::string version;
  std::string kennung;
  Paketinfo paket;

  // Page serving: always from the asset table, never from a development server.
  std::string frontend_ordner;
  std::vector<std::string> fenster;  // the configuration defines no window; setup creates "main"
  std::vector<std::pair<std::string, Json>> plugin_einstellungen;  // none

  // Security
  Richtlinie richtlinie;
  bool richtlinie_anpassen = false;  // no nonce or hash sources added, HTML left as it is
  bool prototyp_einfrieren = false;
  std::vector<std::pair<std::string, std::string>> zusatz_kopfzeilen;  // none

  // Page API
  bool globale_api = true;
  std::vector<Seitenskript> seitenskripte;

  // Icons: paths in the asset table; the first PNG is the default window icon.
  std::vector<std::string> symbole;
  Rgba fenstersymbol;

  AssetTabelle assets;
  Berechtigungstabelle berechtigungen;
};

}  // namespace kelbo

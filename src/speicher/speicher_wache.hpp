#pragma once
// The storage guard: counts what the web engine stored for the page, compares it with the count of
// the previous start and keeps a finding when IndexedDB databases vanished.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "grund/verzeichnisse.hpp"

namespace kelbo {

struct SpeicherStand {
  std::uint32_t idb = 0;
  bool local_storage = false;
  std::string zeit;    // whole seconds since the epoch, decimal
  std::string ordner;  // the counted directory, lossy UTF-8
};

struct SpeicherBefund {
  SpeicherStand vorher;
  SpeicherStand jetzt;
  std::string protokoll;  // path of "speicher-wache.log"
};

// The finding of this start (managed state); set once by setup, never changed.
struct SpeicherWache {
  explicit SpeicherWache(std::optional<SpeicherBefund> b) : befund(std::move(b)) {}
  SpeicherWache(const SpeicherWache&) = delete;
  SpeicherWache& operator=(const SpeicherWache&) = delete;

  const std::optional<SpeicherBefund> befund;
};

struct Speicherzahlen {
  std::uint32_t idb = 0;
  bool local_storage = false;
};

// The walk for directories in no known layout: "IndexedDB" counts its entries, "Local Storage"
// and "LocalStorage" set local_storage; down to 8 levels below the start.
void speicher_zaehlen(const std::string& verzeichnis, unsigned tiefe, Speicherzahlen& zahlen);

// Counts the page's storage under the local-data directory d; schema names the page's origin.
Speicherzahlen speicher_zaehlen_in(const std::string& d, std::string_view schema);

// "speicher-wache.json": compact, members in the order idb, local_storage, zeit, ordner.
std::string speicher_stand_json(const SpeicherStand& s);
// None when the text is not exactly such an object (all four members needed, unknown ones skipped).
std::optional<SpeicherStand> speicher_stand_lesen(std::string_view text);
// The finding as the command answers it.
Json speicher_befund_json(const SpeicherBefund& b);

// Runs once in setup: counts, compares, reports a loss, rewrites "speicher-wache.json".
std::optional<SpeicherBefund> speicher_wache_pruefen(const Verzeichnisse& v);

// Inline command: null, or the finding.
Json speicher_wache_antwort(const SpeicherWache& w);

}  // namespace kelbo

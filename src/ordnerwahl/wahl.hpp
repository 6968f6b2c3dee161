#pragma once
// The folder choice (managed state).
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ordnerwahl/befund.hpp"
#include "ordnerwahl/konfig.hpp"

namespace kelbo {

// The pending choice of ordner_waehlen; one at a time, never stored.
struct Vorauswahl {
  std::string token;  // "w{ms}-{tempnummer}"
  std::string pfad;
  bool anlegen = false;
  bool behalten = false;
  Befundart art = Befundart::leer;
};

struct Wahl {
  Wahl(std::optional<std::string> p, Konfig k) : pfad(std::move(p)), konfig(std::move(k)) {}
  Wahl(const Wahl&) = delete;
  Wahl& operator=(const Wahl&) = delete;

  const std::optional<std::string> pfad;  // "ordner.json"; none without a configuration folder
  std::mutex konfig_mutex;
  Konfig konfig;
  std::mutex vorauswahl_mutex;
  std::optional<Vorauswahl> vorauswahl;
  std::atomic<bool> laeuft{false};
  std::atomic<bool> abbrechen{false};
};

}  // namespace kelbo

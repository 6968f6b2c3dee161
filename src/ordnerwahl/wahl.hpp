#pragma once
// The folder choice (managed state).
#include <atomic>
#include <optional>
#include <string>

#include "laufzeit/rangmutex.hpp"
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
  Wahl(std::string p, Konfig k) : pfad(std::move(p)), konfig(std::move(k)) {}
  // Without a configuration folder: nothing is ever saved.
  explicit Wahl(Konfig k) : konfig(std::move(k)) {}
  Wahl(const Wahl&) = delete;
  Wahl& operator=(const Wahl&) = delete;

  const std::optional<std::string> pfad;  // "ordner.json"; none without a configuration folder
  mutable laufzeit::RangMutex<laufzeit::Rang::wahl_konfig> konfig_mutex;
  Konfig konfig;
  mutable laufzeit::RangMutex<laufzeit::Rang::wahl_vorauswahl> vorauswahl_mutex;
  std::optional<Vorauswahl> vorauswahl;
  std::atomic<bool> laeuft{false};
  std::atomic<bool> abbrechen{false};
};

}  // namespace kelbo

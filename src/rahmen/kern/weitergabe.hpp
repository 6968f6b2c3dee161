#pragma once
// File contents handed to the web process as a descriptor instead of through the bridge: the
// native half runs the command up to an open file, the web process reads or writes the bytes,
// then the native half finishes the command.
#include <memory>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// One handed-over file. Whatever the command holds (the folder lock, the descriptor, a temporary
// file) lives as long as this object; destroying it unfinished gives everything back and
// removes what the command created.
class Weitergabe {
 public:
  virtual ~Weitergabe() = default;
  virtual int fd() const = 0;
  // After the web process has read or written the file: `fehler` is its errno, 0 on success.
  // Answers the command and releases what it held.
  virtual Ergebnis<Json> abschliessen(int fehler) = 0;
};

// The one-shot return path of the first half: a refusal text, or the file to hand over.
class Weitergabeziel {
 public:
  virtual ~Weitergabeziel() = default;
  virtual void erledigen(Ergebnis<std::unique_ptr<Weitergabe>> ergebnis) = 0;
};

}  // namespace kelbo

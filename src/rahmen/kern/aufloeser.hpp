#pragma once
// The one-shot return path of a call, whichever transport carried it.
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Callable from any thread; only the first answer counts.
class Aufloeser {
 public:
  virtual ~Aufloeser() = default;
  virtual void erledigen(Ergebnis<Antwort> antwort) = 0;
};

}  // namespace kelbo

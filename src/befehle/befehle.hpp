#pragma once
// The command table: one row per command. A body is a plain function of the call and the
// states; it answers or refuses and never touches the display layer.
#include <span>
#include <string_view>
#include <variant>

#include "rahmen/kern/aufruf.hpp"
#include "befehle/kontext.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

// Runs to completion on the main thread.
using Sofortkoerper = Ergebnis<Antwort> (*)(Kontext&, const Aufruf&);
// Runs as one task on the worker pool.
using Aufgabenkoerper = laufzeit::Aufgabe<Ergebnis<Antwort>> (*)(Kontext&, Aufruf);

struct Befehl {
  std::string_view name;
  std::variant<Sofortkoerper, Aufgabenkoerper> koerper;
};

// Every native command of the page, in the order of the table.
std::span<const Befehl> befehle();

// Exact, case-sensitive lookup; nullptr for any other name.
const Befehl* befehl_suchen(std::string_view name);

}  // namespace kelbo

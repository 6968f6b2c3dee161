#pragma once
// The dispatcher of the page's native commands: inline ones run at once on the calling (main)
// thread, task ones start as one task each and answer when they end.
#include <memory>

#include "rahmen/kern/aufloeser.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "befehle/kontext.hpp"

namespace kelbo {

// True for each name of the command table (the answer then goes through the resolver); false for any other
// name, with no answer given.
bool invoke_handler(Kontext& kontext, Aufruf aufruf, std::shared_ptr<Aufloeser> aufloeser);

}  // namespace kelbo

namespace kelbo {
// Inline: true when a switch or give-up was running and its move is now asked to stop.
Ergebnis<Antwort> befehl_ordner_umzug_abbrechen(Kontext& k, const Aufruf& a);
}  // namespace kelbo

/*
 * Routes the page's beenden_bereit command to the quit state held in the command context.
 */
#include "befehle/beenden.hpp"

#include "beenden/beenden.hpp"

namespace kelbo {

Ergebnis<Antwort> befehl_beenden_bereit(Kontext& k, const Aufruf& a) { return beenden_bereit(k.beenden, a); }

}  // namespace kelbo

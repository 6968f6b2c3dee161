/*
 * Answers speicher_wache with the storage guard's prepared answer.
 */
#include "befehle/speicher.hpp"

#include "speicher/speicher_wache.hpp"

namespace kelbo {

Ergebnis<Antwort> befehl_speicher_wache(Kontext& k, const Aufruf&) {
  return speicher_wache_antwort(k.wache);
}

}  // namespace kelbo

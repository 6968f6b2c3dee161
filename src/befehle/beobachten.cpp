/*
 * Starts the folder watcher on the active root while holding Sperre shared, then releases the lock
 * and answers with the value beobachter_starten gave as neu and the root's path as UTF-8 text.
 */
#include "befehle/beobachten.hpp"

#include "grund/utf8.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "befehle/wurzeln.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_beobachten(Kontext& k, Aufruf) {
  auto sperre = co_await k.sperre.geteilt();
  auto ordner = aktive_wurzel(k);
  if (!ordner) co_return std::move(ordner).fehler_nehmen();
  auto neu = beobachter_starten(k.beobachter, k.ereignisse, *ordner);
  if (!neu) co_return std::move(neu).fehler_nehmen();
  sperre.loesen();
  co_return Json{{"neu", *neu}, {"pfad", utf8_text(*ordner)}};
}

}  // namespace kelbo

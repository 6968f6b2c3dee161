/*
 * Finds a page command in the command table and runs it. An inline body is called at once and its
 * answer resolved. A task body is wrapped in a task that awaits it and then resolves. Also holds
 * the inline command that asks a running move to stop.
 */
#include "befehle/verteiler.hpp"

#include "befehle/befehle.hpp"
#include "ordnerwahl/wahl.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

namespace {

// The Kontext is passed by pointer and must outlive the task. The shared resolver stays alive
// until the answer is delivered.
laufzeit::Aufgabe<void> aufgabe_laufen(Aufgabenkoerper koerper, Kontext* kontext, Aufruf aufruf,
                                       std::shared_ptr<Aufloeser> aufloeser) {
  auto antwort = co_await koerper(*kontext, std::move(aufruf));
  aufloeser->erledigen(std::move(antwort));
}

}  // namespace

Ergebnis<Antwort> befehl_ordner_umzug_abbrechen(Kontext& k, const Aufruf&) {
  // No lock: this must answer at once while a move holds Sperre exclusively.
  bool lief = k.wahl.laeuft.load();
  // The answer is the value of laeuft read before the flag is set, so without a running move
  // nothing is changed and false is returned.
  if (lief) k.wahl.abbrechen.exchange(true);
  return Json(lief);
}

bool invoke_handler(Kontext& kontext, Aufruf aufruf, std::shared_ptr<Aufloeser> aufloeser) {
  const Befehl* befehl = befehl_suchen(aufruf.befehl);
  if (!befehl) return false;
  if (auto* sofort = std::get_if<Sofortkoerper>(&befehl->koerper)) {
    aufloeser->erledigen((*sofort)(kontext, aufruf));
  } else {
    laufzeit::starten(aufgabe_laufen(std::get<Aufgabenkoerper>(befehl->koerper), &kontext, std::move(aufruf),
                                     std::move(aufloeser)));
  }
  return true;
}

}  // namespace kelbo

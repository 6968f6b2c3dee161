/*
 * Serves ordner_lesen and ordner_schreiben as hand-overs: instead of an Antwort each produces a
 * Weitergabe that keeps Sperre shared while the bytes move. direkt_handler claims these two names,
 * starts a task and delivers its result to the Weitergabeziel. Both reuse the bridge commands'
 * argument readers, epoch gate and lock through unter_wurzel_laufen, adding path resolution.
 */
#include "befehle/direkt.hpp"

#include <utility>

#include "befehle/dateibefehle.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/dateibefehle.hpp"
#include "ordner/direkt.hpp"

namespace kelbo {

namespace {

// The context comes as a pointer and the call and target by value, so the started task owns its
// call and target after direkt_handler returns; the context must outlive it.
laufzeit::Aufgabe<void> weitergeben(Kontext* k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel, bool schreiben) {
  // Awaited in the branches, not in a conditional expression (laufzeit/compilerfehler.hpp, rule 2).
  if (schreiben) {
    auto e = co_await direkt_schreiben(*k, std::move(a));
    ziel->erledigen(std::move(e));
  } else {
    auto e = co_await direkt_lesen(*k, std::move(a));
    ziel->erledigen(std::move(e));
  }
}

}  // namespace

namespace {

// Both hand-overs: their start under the root and the resolved path; the step keeps the lock
// in what it hands over.
template <class Schritt>
laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> aufgeloest(Kontext& k, Aufruf a,
                                                                     Ergebnis<PfadArgs> (*lesen)(const Aufruf&),
                                                                     Schritt schritt) {
  auto aufloesen = [&schritt](Befehlsbeginn<PfadArgs>& u) -> Ergebnis<std::unique_ptr<Weitergabe>> {
    auto z = pfad_aufloesen(u.wurzel, u.args.pfad);
    if (!z) return std::move(z).fehler_nehmen();
    // The lock moves out of the Befehlsbeginn into the step, so it ends up inside the Weitergabe
    // instead of being released when this lambda returns.
    return schritt(std::move(u.halt), u.wurzel, *z);
  };
  co_return co_await unter_wurzel_laufen(k, a, lesen, std::move(aufloesen));
}

}  // namespace

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_lesen(Kontext& k, Aufruf a) {
  return aufgeloest(k, std::move(a), &pfad_args,
                    [](Sperre::Geteilt halt, const Wurzel& w, const Ziel& z) -> Ergebnis<std::unique_ptr<Weitergabe>> {
                      auto fd = datei_oeffnen_unter(w, z);
                      if (!fd) return std::move(fd).fehler_nehmen();
                      return lesegabe(std::move(halt), std::move(*fd));
                    });
}

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_schreiben(Kontext& k, Aufruf a) {
  return aufgeloest(k, std::move(a), &schreib_args,
                    [](Sperre::Geteilt halt, const Wurzel& w, const Ziel& z) -> Ergebnis<std::unique_ptr<Weitergabe>> {
                      auto platz = temp_anlegen(w, z);
                      if (!platz) return std::move(platz).fehler_nehmen();
                      return schreibgabe(std::move(halt), std::move(*platz));
                    });
}

bool direkt_schreibt(std::string_view name) { return name == "ordner_schreiben"; }

bool direkt_befehl(std::string_view name) { return name == "ordner_lesen" || direkt_schreibt(name); }

bool direkt_handler(Kontext& k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel) {
  if (!direkt_befehl(a.befehl)) return false;
  bool schreiben = direkt_schreibt(a.befehl);
  // The answer goes only to ziel; true tells the caller the call is taken even though the work is
  // still running.
  laufzeit::starten(weitergeben(&k, std::move(a), std::move(ziel), schreiben));
  return true;
}

}  // namespace kelbo

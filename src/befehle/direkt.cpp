#include "befehle/direkt.hpp"

#include <utility>

#include "befehle/dateibefehle.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/dateibefehle.hpp"
#include "ordner/direkt.hpp"

namespace kelbo {

namespace {

laufzeit::Aufgabe<void> weitergeben(Kontext* k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel, bool schreiben) {
  // No co_await inside a conditional expression: GCC 12 mangles its result.
  if (schreiben) {
    auto e = co_await direkt_schreiben(*k, std::move(a));
    ziel->erledigen(std::move(e));
  } else {
    auto e = co_await direkt_lesen(*k, std::move(a));
    ziel->erledigen(std::move(e));
  }
}

}  // namespace

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_lesen(Kontext& k, Aufruf a) {
  auto args = pfad_args(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto halt = co_await k.sperre.geteilt();
  auto w = wurzel_fuer_befehl(k, args->epoche);
  if (!w) co_return std::move(w).fehler_nehmen();
  auto z = pfad_aufloesen(*w, args->pfad);
  if (!z) co_return std::move(z).fehler_nehmen();
  auto fd = datei_oeffnen_unter(*w, *z);
  if (!fd) co_return std::move(fd).fehler_nehmen();
  co_return lesegabe(std::move(halt), std::move(*fd));
}

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_schreiben(Kontext& k, Aufruf a) {
  auto args = schreib_args(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto halt = co_await k.sperre.geteilt();
  auto w = wurzel_fuer_befehl(k, args->epoche);
  if (!w) co_return std::move(w).fehler_nehmen();
  auto z = pfad_aufloesen(*w, args->pfad);
  if (!z) co_return std::move(z).fehler_nehmen();
  auto platz = temp_anlegen(*w, *z);
  if (!platz) co_return std::move(platz).fehler_nehmen();
  co_return schreibgabe(std::move(halt), std::move(*platz));
}

bool direkt_befehl(std::string_view name) { return name == "ordner_lesen" || name == "ordner_schreiben"; }

bool direkt_handler(Kontext& k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel) {
  if (!direkt_befehl(a.befehl)) return false;
  bool schreiben = a.befehl == "ordner_schreiben";
  laufzeit::starten(weitergeben(&k, std::move(a), std::move(ziel), schreiben));
  return true;
}

}  // namespace kelbo

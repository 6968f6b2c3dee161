#include "befehle/beobachten.hpp"

#include "grund/utf8.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "befehle/wurzeln.hpp"

namespace kelbo {

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_beobachten(Kontext& k, Aufruf) {
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &sperre]() -> Ergebnis<Antwort> {
    auto ordner = aktive_wurzel(k);
    if (!ordner) return std::move(ordner).fehler_nehmen();
    auto neu = beobachter_starten(k.beobachter, k.ereignisse, *ordner);
    if (!neu) return std::move(neu).fehler_nehmen();
    sperre.loesen();
    return Antwort{Json{{"neu", *neu}, {"pfad", utf8_text(*ordner)}}};
  };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

}  // namespace kelbo

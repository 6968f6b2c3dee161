/*
 * Wraps the single-file save and open operations as pool tasks answering with dateiergebnis_json.
 * Saving awaits its own task, given the user's download folder; opening runs the blocking
 * datei_oeffnen on the blocking pool.
 */
#include "befehle/einzeldatei.hpp"

#include <utility>

#include "einzeldatei/einzeldatei.hpp"
#include "laufzeit/laufzeit.hpp"
#include "ordnerwahl/benutzerordner.hpp"

namespace kelbo {

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_speichern(Kontext& k, Aufruf a) {
  auto download = benutzerordner("DOWNLOAD");
  auto e = co_await datei_speichern(k.dienste, std::move(a), std::move(download));
  if (!e) co_return std::move(e).fehler_nehmen();
  co_return dateiergebnis_json(*e);
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_oeffnen(Kontext& k, Aufruf a) {
  auto arbeit = [&k, &a] { return datei_oeffnen(k.dienste, k.verzeichnisse, std::move(a)); };
  auto e = co_await laufzeit::blockierend(std::move(arbeit));
  if (!e) co_return std::move(e).fehler_nehmen();
  co_return dateiergebnis_json(*e);
}

}  // namespace kelbo

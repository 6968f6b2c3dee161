#include "befehle/einzeldatei.hpp"

#include <utility>

#include "einzeldatei/einzeldatei.hpp"
#include "ordnerwahl/benutzerordner.hpp"

namespace kelbo {

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_speichern(Kontext& k, Aufruf a) {
  auto download = benutzerordner("DOWNLOAD");
  auto e = co_await datei_speichern(k.dienste, std::move(a), std::move(download));
  if (!e) co_return std::move(e).fehler_nehmen();
  co_return dateiergebnis_json(*e);
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_datei_oeffnen(Kontext& k, Aufruf a) {
  auto e = datei_oeffnen(k.dienste, k.verzeichnisse, std::move(a));
  if (!e) co_return std::move(e).fehler_nehmen();
  co_return dateiergebnis_json(*e);
}

}  // namespace kelbo

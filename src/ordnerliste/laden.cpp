/*
 * Builds the start-up state from the configuration folder. wahl_laden reads the folder choice.
 * liste_laden needs that Wahl to find the account's folder; it reads and repairs the folder list
 * and may rewrite it. Without a configuration folder, both return defaults that have no file path.
 */
#include "ordnerliste/laden.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "grund/lesen.hpp"
#include "grund/zeit.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

std::unique_ptr<Wahl> wahl_laden(const Verzeichnisse& v) {
  // The Wahl gets no path here, unlike the two-argument construction below.
  if (!v.konfig) return std::make_unique<Wahl>(Konfig{});
  std::string pfad = *v.konfig + "/" + KONFIG_DATEINAME;
  Konfig konfig;
  if (auto text = ganz_lesen(pfad))
    if (auto gelesen = konfig_lesen(*text)) konfig = std::move(*gelesen);
  return std::make_unique<Wahl>(pfad, std::move(konfig));
}

std::unique_ptr<Liste> liste_laden(const Verzeichnisse& v, Wahl& wahl) { return liste_laden(v, wahl, jetzt_ms()); }

std::unique_ptr<Liste> liste_laden(const Verzeichnisse& v, Wahl& wahl, std::uint64_t jetzt) {
  if (!v.konfig) {
    auto leer = liste_normalisieren(Datei{}, jetzt);
    return std::make_unique<Liste>(std::nullopt, std::move(leer.datei));
  }
  const std::string pfad = *v.konfig + "/" + LISTE_DATEINAME;

  Repariert liste;
  bool schreiben = false;
  int fehlernummer = 0;
  auto text = ganz_lesen(pfad, &fehlernummer);
  if (text) {
    if (auto gelesen = datei_lesen(*text)) {
      liste = liste_normalisieren(std::move(*gelesen), jetzt);
      schreiben = liste.geaendert;
    } else {
      const std::string beiseite = pfad + ".kaputt-" + std::to_string(jetzt);
      // Only a list that was moved aside is replaced, so a broken file that cannot be renamed is
      // never overwritten.
      schreiben = std::rename(pfad.c_str(), beiseite.c_str()) == 0;
      if (schreiben)
        std::fprintf(stderr, "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als %s\n",
                     beiseite.c_str());
      liste = liste_normalisieren(Datei{}, jetzt);
    }
  } else {
    liste = liste_normalisieren(Datei{}, jetzt);
    // A missing file is created. Any other read error, such as EACCES, leaves the file alone and
    // keeps the repaired default only in memory.
    schreiben = fehlernummer == ENOENT;
  }

  auto konto = konto_wurzel(wahl, v);
  std::optional<std::string> konto_ordner;
  if (konto) konto_ordner = *konto;
  Datei& d = liste.datei;
  for (auto& e : d.ordner) {
    if (e.id != d.aktiv || e.art != Eintragsart::lokal) continue;
    // The state check runs first because it may move the entry's pfad, and the overlap test then
    // uses the new place.
    auto z = eintrag_zustand(e);
    if (lokal_ueberlappt(e, konto_ordner)) {
      d.aktiv = KONTO_ID;
      // An open local folder that equals the account's folder, or nests with it, is replaced by
      // the account entry.
      schreiben = true;
    } else if (z.geaendert) {
      schreiben = true;
    }
    break;
  }

  auto fertig = std::make_unique<Liste>(pfad, std::move(d));
  // A failed write is reported on stderr, but the loaded list is still returned.
  if (schreiben)
    if (auto r = liste_speichern(*fertig, fertig->datei); !r)
      std::fprintf(stderr, "Kelbo-Desktop: Liste der Kelbo-Ordner nicht geschrieben — %s\n", r.fehler().c_str());
  return fertig;
}

}  // namespace kelbo

/*
 * Builds the JSON state of the data folder for the `ordner_wurzel` command: the path shown,
 * default and chosen folder, reachability, the switch journal, the given-up folders, the open list
 * entry and the account folder. The command holds the shared lock and runs the gathering as
 * blocking work, and each of the list and the settings is read under its own mutex.
 */
#include "befehle/wurzelbefehle.hpp"

#include <mutex>
#include <optional>

#include "grund/namen.hpp"
#include "grund/utf8.hpp"
#include "befehle/wurzeln.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

namespace {

// Copies out the entry whose id equals the list's active id, under the list's mutex; gives none
// when nothing matches, as for an empty list.
std::optional<Eintrag> offener_eintrag(const Liste& liste) {
  std::lock_guard halt(liste.mutex);
  for (const auto& e : liste.datei.ordner)
    if (e.id == liste.datei.aktiv) return e;
  return std::nullopt;
}

bool lokal(const std::optional<Eintrag>& e) { return e && e->art == Eintragsart::lokal; }

}  // namespace

Ergebnis<Json> wurzelstand(Kontext& k) {
  auto vorgabe = vorgabe_pfad(k.verzeichnisse);
  if (!vorgabe) return std::move(vorgabe).fehler_nehmen();
  const auto gewaehlt = gewaehlte_wurzel(k.wahl);

  Json stand = Json::object();
  auto aktiv = aktive_wurzel(k);
  const auto offen = offener_eintrag(k.liste);
  // The path shown falls back in this order: the reachable active folder, the path of an open
  // local entry, the chosen folder, then the default.
  if (aktiv) {
    stand["pfad"] = utf8_text(*aktiv);
  } else if (lokal(offen) && offen->pfad) {
    stand["pfad"] = utf8_text(*offen->pfad);
  } else {
    stand["pfad"] = utf8_text(gewaehlt ? *gewaehlt : *vorgabe);
  }
  stand["vorgabe"] = utf8_text(*vorgabe);
  stand["gewaehlt"] = gewaehlt.has_value();
  stand["erreichbar"] = aktiv.ok();
  stand["fehler"] = aktiv ? Json(nullptr) : Json(aktiv.fehler());

  Json vermerke = Json::array();
  Json verlassen = Json::array();
  // With no open entry, or a non-local one, both lists are filled; an open local entry leaves both
  // as empty arrays.
  if (!lokal(offen)) {
    std::vector<Vermerk> journal;
    std::vector<Verlassen> aufgegeben;
    {
      // One look at the settings, so that journal and given-up list belong to one version.
      std::lock_guard halt(k.wahl.konfig_mutex);
      journal = k.wahl.konfig.vermerke;
      aufgegeben = k.wahl.konfig.verlassen;
    }
    for (const auto& v : journal) vermerke.push_back(vermerk_json(v));
    for (const auto& v : aufgegeben) {
      Json eintrag = Json::object();
      eintrag["pfad"] = utf8_text(v.pfad);
      eintrag["am"] = v.am;
      // Checked anew on each call, so it tells whether the folder is reachable now.
      eintrag["da"] = wurzel_erreichbar(v.pfad).ok();
      verlassen.push_back(std::move(eintrag));
    }
  }
  stand["vermerke"] = std::move(vermerke);
  stand["laeuft"] = k.wahl.laeuft.load();
  stand["verlassen"] = std::move(verlassen);

  Json konto = Json::object();
  // An unchecked path is shown as unreachable; only a failure to get even that path ends the
  // answer with its error.
  if (auto geprueft = konto_wurzel_geprueft(k)) {
    konto["pfad"] = utf8_text(*geprueft);
    konto["erreichbar"] = true;
  } else {
    auto roh = konto_wurzel(k);
    if (!roh) return std::move(roh).fehler_nehmen();
    konto["pfad"] = utf8_text(*roh);
    konto["erreichbar"] = false;
  }

  Json offen_json = nullptr;
  {
    std::lock_guard halt(k.liste.mutex);
    for (const auto& e : k.liste.datei.ordner) {
      if (e.id != k.liste.datei.aktiv) continue;
      std::string name;
      if (e.name) {
        name = *e.name;
      } else {
        // An unnamed entry takes the last name of the account folder's path, or "Kelbo" when that
        // path fails or has none.
        auto w = konto_wurzel(k);
        auto n = w ? name_aus_pfad(*w) : std::nullopt;
        name = n ? *n : std::string("Kelbo");
      }
      offen_json = Json::object();
      offen_json["id"] = e.id;
      offen_json["art"] = eintragsart_text(e.art);
      offen_json["name"] = name;
      break;
    }
  }
  stand["aktiv"] = std::move(offen_json);
  stand["epoche"] = k.liste.epoche.load();
  stand["konto"] = std::move(konto);
  return stand;
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wurzel(Kontext& k, Aufruf) {
  auto halt = co_await k.sperre.geteilt();
  auto arbeit = [&k] { return wurzelstand(k); };
  auto stand = co_await laufzeit::blockierend(std::move(arbeit));
  if (!stand) co_return std::move(stand).fehler_nehmen();
  co_return std::move(*stand);
}

}  // namespace kelbo

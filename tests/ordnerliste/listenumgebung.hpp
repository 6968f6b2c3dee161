#pragma once
// The managed states for the list commands in a temporary home: no chosen folder, so the
// account's folder is {home}/Documents/Kelbo; the list file lies in {home}/konfig.
#include <filesystem>

#include "beenden/beenden.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "gemeinsam/testheim.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "ordner/beobachter.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo::test {

class Listenumgebung {
 public:
  Testheim heim;
  LaufAttrappe lauf;
  EreignisseAttrappe ereignisse;
  DiensteAttrappe dienste;
  SpeicherWache wache{std::nullopt};
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  Wahl wahl{std::nullopt, Konfig{}};
  Sperre sperre;
  Liste liste{heim / "konfig/ordnerliste.json",
              Datei{1, "konto", {Eintrag{"konto", "konto", std::nullopt, std::nullopt, 1, nlohmann::json::object()}}}};
  Verzeichnisse verzeichnisse = heim.verzeichnisse();
  Kontext kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse};

  // A list folder on disk (with its marker) and its entry at the end of the list.
  Eintrag& listenordner(const std::string& rel, const std::string& id, const std::string& name = "Ordner") {
    heim.ordner(rel);
    if (!marke_liste_schreiben(heim / rel, id)) std::abort();
    auto pfad = std::filesystem::canonical(heim / rel).string();
    liste.datei.ordner.push_back(Eintrag{id, "lokal", name, pfad, 2, nlohmann::json::object()});
    return liste.datei.ordner.back();
  }
  std::string listendatei() const { return heim.lesen("konfig/ordnerliste.json"); }
  bool geschrieben() const { return heim.da("konfig/ordnerliste.json"); }
};

}  // namespace kelbo::test

#pragma once
// The folder list in a temporary home; the list file lies in {home}/konfig.
#include <cstdlib>
#include <filesystem>

#include "gemeinsam/testheim.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/marke.hpp"

namespace kelbo::test {

class Listenheim {
 public:
  Testheim heim;
  Liste liste{heim / "konfig/ordnerliste.json",
              Datei{1, "konto", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 1, nlohmann::json::object()}}}};

  // A list folder on disk (with its marker) and its entry at the end of the list.
  Eintrag& listenordner(const std::string& rel, const std::string& id, const std::string& name = "Ordner") {
    heim.ordner(rel);
    if (!marke_liste_schreiben(heim / rel, id)) std::abort();
    auto pfad = std::filesystem::canonical(heim / rel).string();
    liste.datei.ordner.push_back(Eintrag{id, Eintragsart::lokal, name, pfad, 2, nlohmann::json::object()});
    return liste.datei.ordner.back();
  }
  std::string listendatei() const { return heim.lesen("konfig/ordnerliste.json"); }
  bool geschrieben() const { return heim.da("konfig/ordnerliste.json"); }
};

}  // namespace kelbo::test

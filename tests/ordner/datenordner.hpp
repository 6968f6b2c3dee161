#pragma once
// A data folder for the file commands: "daten" (canonical, with its marker) inside a temporary
// home whose trash is the home trash; and the managed states around it for the command bodies.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "beenden/beenden.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "gemeinsam/testheim.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "ordner/beobachter.hpp"
#include "ordner/pfad.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "laufzeit/sperre.hpp"
#include "testordner.hpp"

namespace kelbo::test {

class Datenordner {
 public:
  Datenordner() {
    heim.ordner("daten");
    wurzel = std::filesystem::canonical(heim / "daten").string();
    schreiben(".kelbo-ordner.json", "{}");
  }

  std::string operator/(const std::string& rel) const { return wurzel + "/" + rel; }
  std::string korb(const std::string& rel) const { return heim / (".local/share/Trash/" + rel); }

  void schreiben(const std::string& rel, const std::string& inhalt = "x") const {
    std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
    std::ofstream(*this / rel, std::ios::binary | std::ios::trunc) << inhalt;
  }
  static std::string inhalt(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  std::string lesen(const std::string& rel) const { return inhalt(*this / rel); }
  void ordner(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  void link(const std::string& rel, const std::string& ziel) const {
    std::filesystem::create_symlink(ziel, *this / rel);
  }
  static bool da(const std::string& pfad) {
    struct stat st;
    return ::lstat(pfad.c_str(), &st) == 0;
  }
  bool da_rel(const std::string& rel) const { return da(*this / rel); }
  Wurzel offen() const { return std::move(Wurzel::oeffnen(wurzel).wert()); }

  Testheim heim;
  std::string wurzel;
};

class LaufAttrappe : public Laufsteuerung {
 public:
  bool verlassen(int) override { return true; }
};

// Runs a command body to its end.
inline laufzeit::Aufgabe<std::optional<Ergebnis<Antwort>>> einpacken(laufzeit::Aufgabe<Ergebnis<Antwort>> a) {
  co_return co_await std::move(a);
}
inline Ergebnis<Antwort> ausfuehren(laufzeit::Aufgabe<Ergebnis<Antwort>> a) {
  return *laufzeit::warten(einpacken(std::move(a)));
}

// The managed states with the data folder as the account's chosen folder.
class Befehlsumgebung : public Datenordner {
 public:
  Befehlsumgebung()
      : wahl(std::nullopt, Konfig{1, wurzel, {}, {}}),
        liste(std::nullopt, Datei{1, "konto", {Eintrag{"konto", "konto"}}}),
        verzeichnisse(heim.verzeichnisse()),
        kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse} {}

  // After another list folder was opened in this run.
  void gewechselt(std::uint64_t epoche) {
    liste.epoche.store(epoche);
    liste.gewechselt.store(true);
  }

  LaufAttrappe lauf;
  EreignisseAttrappe ereignisse;
  DiensteAttrappe dienste;
  SpeicherWache wache{std::nullopt};
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  Wahl wahl;
  Sperre sperre;
  Liste liste;
  Verzeichnisse verzeichnisse;
  Kontext kontext;
};

}  // namespace kelbo::test

#pragma once
// The managed states around a data folder, as the command bodies take them: the folder is the
// account's chosen folder and the only entry of the folder list.
#include <optional>

#include "beenden/beenden.hpp"
#include "befehle/kontext.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "grund/verzeichnisse.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "ordner/datenordner.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "speicher/speicher_wache.hpp"

namespace kelbo::test {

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

// The services and the states that no command test sets up in its own way.
struct Zustandsattrappen {
  LaufAttrappe lauf;
  EreignisseAttrappe ereignisse;
  DiensteAttrappe dienste;
  SpeicherWache wache{std::nullopt};
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  Sperre sperre;
};

// The managed states with the data folder as the account's chosen folder.
class Befehlsumgebung : public Datenordner, public Zustandsattrappen {
 public:
  Befehlsumgebung()
      : wahl(Konfig{1, wurzel, {}, {}}),
        liste(std::nullopt, Datei{1, "konto", {Eintrag{"konto", Eintragsart::konto}}}),
        verzeichnisse(heim.verzeichnisse()),
        kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse} {}

  // After another list folder was opened in this run.
  void gewechselt(std::uint64_t epoche) {
    liste.epoche.store(epoche);
    liste.gewechselt.store(true);
  }

  Wahl wahl;
  Liste liste;
  Verzeichnisse verzeichnisse;
  Kontext kontext;
};

}  // namespace kelbo::test

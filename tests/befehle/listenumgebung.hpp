#pragma once
// The managed states for the list commands in a temporary home: no chosen folder, so the
// account's folder is {home}/Documents/Kelbo; the list file lies in {home}/konfig.
#include "beenden/beenden.hpp"
#include "befehle/kontext.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "ordnerliste/listenheim.hpp"
#include "ordnerwahl/wahl.hpp"
#include "speicher/speicher_wache.hpp"

namespace kelbo::test {

class Listenumgebung : public Listenheim, public Zustandsattrappen {
 public:
  Wahl wahl{Konfig{}};
  Verzeichnisse verzeichnisse = heim.verzeichnisse();
  Kontext kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse};
};

}  // namespace kelbo::test

// Runs one folder choice and switch in a home folder of its own, through the command bodies, as
// the window would: the folder dialog answers with the given target. The crash test starts it and
// kills it at random moments.
//
//   kelbo_wechsel_helfer HOME ZIEL
//
// Prints one line "waehlen {json}", progress lines "umzug {json}", one line "wechseln {json}".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "beenden/beenden.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordner/beobachter.hpp"
#include "ordnerliste/laden.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "befehle/wahlbefehle.hpp"
#include "laufzeit/sperre.hpp"

namespace {

using namespace kelbo;

std::mutex ausgabe_mutex;

void zeile(const std::string& art, const std::string& text) {
  std::lock_guard g(ausgabe_mutex);
  std::printf("%s %s\n", art.c_str(), text.c_str());
  std::fflush(stdout);
}

struct Ausgabe : Ereignisse {
  void senden(const std::string& name, const Json& j) override {
    if (name == "kelbo-ordner-umzug") zeile("umzug", j.dump());
  }
};

struct Lauf : Laufsteuerung {
  bool verlassen(int) override { return true; }
};

std::string antwort_text(const Ergebnis<Antwort>& r) {
  if (!r) return Json(r.fehler()).dump();
  return std::get<Json>(*r).dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOME ZIEL\n", argv[0]);
    return 2;
  }
  ::setenv("HOME", argv[1], 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");

  // The states in the order of start-up.
  const Verzeichnisse v = verzeichnisse_ermitteln();
  SpeicherWache wache{std::nullopt};
  Ausgabe ereignisse;
  Lauf lauf;
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  auto wahl = wahl_laden(v);
  Sperre sperre;
  auto liste = liste_laden(v, *wahl);
  test::DiensteAttrappe dienste;
  dienste.ordner_antwort = argv[2];
  Kontext k{wache, beenden, beobachter, *wahl, sperre, *liste, dienste, ereignisse, v};

  auto gewaehlt = laufzeit::warten(befehl_ordner_waehlen(k, Aufruf{"ordner_waehlen", Json::object(), {}}));
  zeile("waehlen", antwort_text(gewaehlt));
  if (!gewaehlt) _exit(3);
  const Json w = std::get<Json>(*gewaehlt);
  if (!w.contains("token")) _exit(3);

  auto gewechselt = laufzeit::warten(befehl_ordner_wechseln(
      k, Aufruf{"ordner_wechseln", Json{{"token", w["token"]}, {"bestaetigt", w["bestaetigung"]}}, {}}));
  zeile("wechseln", antwort_text(gewechselt));
  // The watcher's thread and the pools are still running; nothing of theirs needs to end cleanly.
  _exit(gewechselt ? 0 : 4);
}

/*
 * Exercises the rank-based lock order check in laufzeit::sperrordnung. nehmen records a rank and,
 * in these cases, ends the process with "Sperrordnung verletzt: …" when the rank is not above
 * every rank still held. lassen forgets one rank, in any order. keine_gehalten ends the process
 * while any rank is held, and vermerken records a rank without checking it. Bad orders run as
 * death tests, so a broken order kills only the child process.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "laufzeit/rangmutex.hpp"

namespace kelbo {
namespace {

using laufzeit::Rang;
namespace ordnung = laufzeit::sperrordnung;

class Sperrordnung : public ::testing::Test {
 protected:
  // In the threadsafe style a death test's child re-runs the test from its start, so ranks taken
  // before an EXPECT_DEATH are held in the child as well.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Takes the ranks in turn and lets them go again, latest first.
void nacheinander(const std::vector<Rang>& raenge) {
  for (Rang r : raenge) ordnung::nehmen(r);
  // The test i-- > 0 reads i before decrementing it: a list of three lets indices 2, 1 and 0 go,
  // and an empty list lets none go.
  for (auto i = raenge.size(); i-- > 0;) ordnung::lassen(raenge[i]);
}

TEST_F(Sperrordnung, RichtigeFolgenGehenDurch) {
  const std::vector<std::vector<Rang>> folgen = {
      {Rang::liste_schreiber, Rang::liste, Rang::wahl_konfig, Rang::wahl_vorauswahl},
      {Rang::liste_schreiber, Rang::wahl_vorauswahl},
      {Rang::liste, Rang::wahl_konfig},
      {Rang::wahl_konfig, Rang::wahl_vorauswahl},
      {Rang::beobachter},
      {Rang::beenden},
  };
  // Each sequence is fully let go before the next one, so a wahl_vorauswahl held at the end of the
  // first sequence does not meet the liste_schreiber that starts the second.
  for (const auto& f : folgen) nacheinander(f);
  // What was let go no longer counts: the lower rank may be taken again.
  nacheinander({Rang::wahl_konfig});
  nacheinander({Rang::liste});
}

TEST_F(Sperrordnung, FalscheFolgeBeendetDenProzessMitKlarerMeldung) {
  struct Fall {
    Rang gehalten, genommen;
    const char* meldung;
  };
  // Taking an equal rank fails too, and beobachter and beenden fail next to any other rank, on
  // either side. Some messages are only prefixes, which works because EXPECT_DEATH searches the
  // output for the pattern.
  const Fall faelle[] = {
      {Rang::liste, Rang::liste_schreiber, "Schreibsperre der Liste genommen, während Mutex der Liste gehalten wird"},
      {Rang::wahl_konfig, Rang::liste, "Mutex der Liste genommen, während Konfiguration der Wahl gehalten wird"},
      {Rang::wahl_vorauswahl, Rang::wahl_konfig, "Konfiguration der Wahl genommen, während Vorauswahl der Wahl"},
      {Rang::liste, Rang::liste, "Mutex der Liste genommen, während Mutex der Liste gehalten wird"},
      {Rang::liste, Rang::beobachter, "Beobachter genommen, während Mutex der Liste"},
      {Rang::beobachter, Rang::liste, "Mutex der Liste genommen, während Beobachter"},
      {Rang::beenden, Rang::wahl_vorauswahl, "Vorauswahl der Wahl genommen, während Beenden"},
      {Rang::liste_schreiber, Rang::beenden, "Beenden genommen, während Schreibsperre der Liste"},
  };
  for (const auto& f : faelle) {
    EXPECT_DEATH(
        {
          ordnung::nehmen(f.gehalten);
          ordnung::nehmen(f.genommen);
        },
        std::string("Sperrordnung verletzt: ") + f.meldung)
        << static_cast<int>(f.gehalten) << " then " << static_cast<int>(f.genommen);
  }
}

TEST_F(Sperrordnung, LoesenInAndererFolgeBehaeltWasNochGehaltenWird) {
  ordnung::nehmen(Rang::liste_schreiber);
  ordnung::nehmen(Rang::liste);
  // Letting go out of order still leaves liste held, and wahl_konfig, being above it, still
  // passes.
  ordnung::lassen(Rang::liste_schreiber);
  ordnung::nehmen(Rang::wahl_konfig);
  ordnung::lassen(Rang::wahl_konfig);
  EXPECT_DEATH(ordnung::nehmen(Rang::liste_schreiber), "Schreibsperre der Liste genommen, während Mutex der Liste");
  // Letting liste go leaves nothing held when the test ends.
  ordnung::lassen(Rang::liste);
}

TEST_F(Sperrordnung, AufSperreWartenNurOhneGehaltenenMutex) {
  ordnung::keine_gehalten("Sperre erwartet");
  EXPECT_DEATH(
      {
        ordnung::nehmen(Rang::wahl_konfig);
        ordnung::keine_gehalten("Sperre erwartet");
      },
      "Sperrordnung verletzt: Sperre erwartet, während Konfiguration der Wahl gehalten wird");
}

// A try_lock cannot wait, so it is not checked, but what it holds counts for the next lock.
TEST_F(Sperrordnung, VersuchtGenommenZaehltFuerDieNaechste) {
  ordnung::vermerken(Rang::wahl_konfig);
  EXPECT_DEATH(ordnung::nehmen(Rang::liste), "Mutex der Liste genommen, während Konfiguration der Wahl");
  ordnung::lassen(Rang::wahl_konfig);
  nacheinander({Rang::liste});
}

}  // namespace
}  // namespace kelbo

/*
 * Tests invoke_handler against the command table. The checks cover the table's size and unique
 * names, unknown names getting no answer, immediate commands answering on the calling thread, task
 * commands answering once on another thread, and cancelling a running switch. Each test builds a
 * Kontext from the fixture's states, and Merker is the resolver that records what comes back.
 */
#include "befehle/verteiler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "beenden/beenden.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "befehle/befehle.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordner/beobachter.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {
namespace {

// A Laufsteuerung whose verlassen answers true for any argument; Beenden needs one to be built.
class KeinVerlassen : public Laufsteuerung {
 public:
  bool verlassen(int) override { return true; }
};

// Records the one answer and the thread that gave it.
class Merker : public Aufloeser {
 public:
  // Counts every call, not only the first, so a test can prove that exactly one answer came; the
  // thread id is stored under the same lock that faden() reads it with.
  void erledigen(Ergebnis<Antwort> a) override {
    std::lock_guard l(m_);
    ++anzahl_;
    faden_ = std::this_thread::get_id();
    antwort_.emplace(std::move(a));
    cv_.notify_all();
  }
  // Waits at most 30 seconds for a first answer and returns false on timeout, so a lost answer
  // fails the test instead of hanging it.
  bool warten() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return anzahl_ > 0; });
  }
  int anzahl() {
    std::lock_guard l(m_);
    return anzahl_;
  }
  std::thread::id faden() {
    std::lock_guard l(m_);
    return faden_;
  }
  // Dereferences without a check: call it only after anzahl() or warten() has shown that an answer
  // arrived.
  Ergebnis<Antwort>& antwort() { return *antwort_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int anzahl_ = 0;
  std::thread::id faden_;
  std::optional<Ergebnis<Antwort>> antwort_;
};

class VerteilerTest : public ::testing::Test {
 protected:
  // Only the command name and body are set; the headers keep their defaults.
  Aufruf aufruf(std::string befehl, Koerper koerper = Json::object()) {
    Aufruf a;
    a.befehl = std::move(befehl);
    a.koerper = std::move(koerper);
    return a;
  }

  KeinVerlassen lauf;
  test::EreignisseAttrappe ereignisse;
  test::DiensteAttrappe dienste;
  SpeicherWache wache{std::nullopt};
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  Wahl wahl{Konfig{}};
  Sperre sperre;
  Liste liste{std::nullopt, Datei{}};
  Verzeichnisse verzeichnisse;
  // Declared after every state it is built from, so all of them are constructed before it.
  Kontext kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse};
};

// 27 entries with 27 distinct names means no name appears twice; exactly four bodies are
// Sofortkoerper.
TEST_F(VerteilerTest, TabelleHat27NamenEinmalUndDieVierSofortbefehle) {
  std::set<std::string_view> namen, sofort;
  for (const auto& b : befehle()) {
    namen.insert(b.name);
    if (std::holds_alternative<Sofortkoerper>(b.koerper)) sofort.insert(b.name);
  }
  EXPECT_EQ(befehle().size(), 27u);
  EXPECT_EQ(namen.size(), 27u);
  EXPECT_EQ(sofort, (std::set<std::string_view>{"beenden_bereit", "extern_oeffnen", "ordner_umzug_abbrechen",
                                                "speicher_wache"}));
}

TEST_F(VerteilerTest, FremdeNamenBleibenUnbeantwortet) {
  // An empty name, a name differing from a table entry by a space or by case, and a bare prefix
  // all fail to match: invoke_handler returns false and never calls the resolver.
  for (std::string name : {"", "ordner_liste ", "Ordner_liste", " ordner_liste", "ereignis:abonnieren", "ordner"}) {
    auto m = std::make_shared<Merker>();
    EXPECT_FALSE(invoke_handler(kontext, aufruf(name), m)) << name;
    EXPECT_EQ(m->anzahl(), 0) << name;
  }
}

TEST_F(VerteilerTest, SofortbefehlAntwortetAufDemRufendenFaden) {
  auto m = std::make_shared<Merker>();
  // speicher_wache is immediate, so the answer is already recorded when invoke_handler returns,
  // with no waiting; here the byte body yields a null Json.
  ASSERT_TRUE(invoke_handler(kontext, aufruf("speicher_wache", Bytes{1, 2, 3}), m));
  ASSERT_EQ(m->anzahl(), 1);
  EXPECT_EQ(m->faden(), std::this_thread::get_id());
  ASSERT_TRUE(m->antwort());
  EXPECT_EQ(std::get<Json>(*m->antwort()), Json());
}

TEST_F(VerteilerTest, AufgabeAntwortetEinmalAufEinemArbeiter) {
  auto m = std::make_shared<Merker>();
  // A number where ordner_stat expects a path makes the task refuse at its argument check, and the
  // refusal arrives from another thread.
  ASSERT_TRUE(invoke_handler(kontext, aufruf("ordner_stat", Json{{"path", 7}}), m));
  ASSERT_TRUE(m->warten());
  EXPECT_NE(m->faden(), std::this_thread::get_id());
  ASSERT_FALSE(m->antwort());
  // rfind with start 0 returning 0 means the refusal text begins with this prefix.
  EXPECT_EQ(m->antwort().fehler().rfind("invalid args `path` for command `ordner_stat`: ", 0), 0u)
      << m->antwort().fehler();
  // Waits a little longer so that a second answer to the same call would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m->anzahl(), 1);
}

TEST_F(VerteilerTest, UmzugAbbrechen) {
  // The command is immediate, so the answer can be read right after invoke_handler returns without
  // waiting.
  auto rufen = [&] {
    auto m = std::make_shared<Merker>();
    EXPECT_TRUE(invoke_handler(kontext, aufruf("ordner_umzug_abbrechen"), m));
    return std::get<Json>(*m->antwort());
  };
  // With no switch running the command answers false and leaves abbrechen unset.
  EXPECT_EQ(rufen(), false);
  EXPECT_FALSE(wahl.abbrechen.load());

  // Once laeuft is set, each call answers true and sets abbrechen; a second call keeps it set.
  wahl.laeuft = true;
  EXPECT_EQ(rufen(), true);
  EXPECT_TRUE(wahl.abbrechen.load());
  EXPECT_EQ(rufen(), true);
  EXPECT_TRUE(wahl.abbrechen.load());
}

}  // namespace
}  // namespace kelbo

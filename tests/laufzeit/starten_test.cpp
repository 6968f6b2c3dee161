#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "laufzeit/laufzeit.hpp"

namespace kelbo {
namespace {

struct Zaehlung {
  std::vector<std::atomic<int>> gelaufen;
  std::atomic<int> offen;
  std::mutex m;
  std::condition_variable fertig;
  explicit Zaehlung(int n) : gelaufen(n), offen(n) {}
  void ende() {
    if (--offen == 0) {
      std::lock_guard g(m);
      fertig.notify_all();
    }
  }
};

laufzeit::Aufgabe<void> zaehlen(Zaehlung* z, int i) {
  ++z->gelaufen[i];
  z->ende();
  co_return;
}

// Half of the tasks start their successor themselves, from a worker, while other threads start
// theirs: tasks that go along with an earlier wake-up must neither be lost nor run twice.
laufzeit::Aufgabe<void> weiterreichen(Zaehlung* z, int i) {
  ++z->gelaufen[i];
  laufzeit::starten(zaehlen(z, i + 1));
  z->ende();
  co_return;
}

TEST(Starten, JedeAufgabeLaeuftGenauEinmalAuchBeiVielenZugleich) {
  constexpr int FAEDEN = 6, JE_FADEN = 4000;
  Zaehlung z(FAEDEN * JE_FADEN);
  std::vector<std::thread> faeden;
  for (int f = 0; f < FAEDEN; ++f)
    faeden.emplace_back([&z, f] {
      for (int j = 0; j < JE_FADEN; j += 2) laufzeit::starten(weiterreichen(&z, f * JE_FADEN + j));
    });
  for (auto& f : faeden) f.join();
  std::unique_lock g(z.m);
  ASSERT_TRUE(z.fertig.wait_for(g, std::chrono::seconds(60), [&] { return z.offen.load() == 0; }))
      << z.offen.load() << " tasks never ran";
  for (std::size_t i = 0; i < z.gelaufen.size(); ++i) ASSERT_EQ(z.gelaufen[i].load(), 1) << "task " << i;
}

struct Schranke {
  std::mutex m;
  std::condition_variable cv;
  bool offen = false;
  void oeffnen() {
    std::lock_guard g(m);
    offen = true;
    cv.notify_all();
  }
  bool warten() {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(60), [&] { return offen; });
  }
};

laufzeit::Aufgabe<void> haelt_auf(Schranke* begonnen, Schranke* bis, Schranke* fertig) {
  begonnen->oeffnen();
  if (bis->warten()) fertig->oeffnen();
  co_return;
}

laufzeit::Aufgabe<void> oeffnet(Schranke* s) {
  s->oeffnen();
  co_return;
}

// A task that holds its thread (a slow disk) must not hold back the tasks started after it.
TEST(Starten, EineAufgabeDieIhrenFadenHaeltHaeltDieNaechsteNichtAuf) {
  for (bool nachher : {false, true}) {
    Schranke begonnen, bis, fertig;
    laufzeit::starten(haelt_auf(&begonnen, &bis, &fertig));
    if (nachher) {
      ASSERT_TRUE(begonnen.warten());
    }
    laufzeit::starten(oeffnet(&bis));
    EXPECT_TRUE(fertig.warten()) << "the second task never ran (started " << (nachher ? "later" : "at once") << ")";
  }
}

}  // namespace
}  // namespace kelbo

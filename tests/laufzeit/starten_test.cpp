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

}  // namespace
}  // namespace kelbo

#include "laufzeit/sperre.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelbo {
namespace {

using laufzeit::Aufgabe;

// Coroutine parameters live in the coroutine frame; lambda captures would not. Each task counts
// itself done only once it has let the lock go: until then it still touches the lock, which lives
// on the test's stack.
Aufgabe<void> lesen_und_zaehlen(Sperre* s, std::atomic<int>* fertig) {
  { auto g = co_await s->geteilt(); }
  fertig->fetch_add(1);
}

Aufgabe<void> eintragen(Sperre* s, bool exklusiv, int i, std::mutex* m, std::vector<int>* liste,
                        std::atomic<int>* fertig) {
  if (exklusiv) {
    auto g = co_await s->exklusiv();
    std::lock_guard l(*m);
    liste->push_back(i);
  } else {
    auto g = co_await s->geteilt();
    std::lock_guard l(*m);
    liste->push_back(i);
  }
  fertig->fetch_add(1);
}

Aufgabe<void> schritt_setzen(Sperre* s, bool exklusiv, std::atomic<int>* schritt, int von, int nach,
                             std::atomic<int>* fertig) {
  if (exklusiv) {
    auto e = co_await s->exklusiv();
    schritt->compare_exchange_strong(von, nach);
  } else {
    auto l = co_await s->geteilt();
    schritt->compare_exchange_strong(von, nach);
  }
  fertig->fetch_add(1);
}

Aufgabe<int> sofort() { co_return 42; }

// Waits (with a generous bound) until pred holds; the bound only keeps a broken build from hanging.
template <class P>
bool bis(P pred) {
  for (int i = 0; i < 20000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

TEST(Sperre, GeparkteLeserBelegenKeinenArbeiter) {
  Sperre sperre;
  auto schreib = laufzeit::warten(sperre.exklusiv());

  std::atomic<int> fertig{0};
  for (int i = 0; i < 1000; ++i)
    laufzeit::starten(lesen_und_zaehlen(&sperre, &fertig));
  ASSERT_TRUE(bis([&] { return sperre.wartende() == 1000; }));

  // A task that takes no lock still runs at once: no worker is held by the 1,000 waiters.
  int antwort = laufzeit::warten(sofort());
  EXPECT_EQ(antwort, 42);
  EXPECT_EQ(fertig.load(), 0);

  schreib.loesen();
  ASSERT_TRUE(bis([&] { return fertig.load() == 1000; }));
  EXPECT_EQ(sperre.leser(), 0u);
  EXPECT_FALSE(sperre.schreiber());
}

TEST(Sperre, WartendeWerdenInReihenfolgeBedient) {
  Sperre sperre;
  auto erster = laufzeit::warten(sperre.exklusiv());

  std::mutex m;
  std::vector<int> reihenfolge;
  std::atomic<int> fertig{0};
  // Alternate writers and readers; each holds the lock briefly on a single-step basis.
  for (int i = 0; i < 20; ++i) {
    bool exklusiv = i % 3 == 0;
    laufzeit::starten(eintragen(&sperre, exklusiv, i, &m, &reihenfolge, &fertig));
    ASSERT_TRUE(bis([&] { return sperre.wartende() == static_cast<std::size_t>(i + 1); }));
  }
  erster.loesen();
  ASSERT_TRUE(bis([&] { return fertig.load() == 20; }));
  ASSERT_EQ(reihenfolge.size(), 20u);
  // Readers between two writers may finish in any order among themselves, but never cross a writer.
  for (int w = 0; w < 20; w += 3) EXPECT_EQ(reihenfolge[static_cast<std::size_t>(w)], w) << "writer " << w;
}

TEST(Sperre, LeserHinterWartendemSchreiberWarten) {
  Sperre sperre;
  auto leser1 = laufzeit::warten(sperre.geteilt());
  std::atomic<int> schritt{0};
  std::atomic<int> fertig{0};
  laufzeit::starten(schritt_setzen(&sperre, true, &schritt, 0, 1, &fertig));
  ASSERT_TRUE(bis([&] { return sperre.wartende() == 1; }));
  laufzeit::starten(schritt_setzen(&sperre, false, &schritt, 1, 2, &fertig));
  ASSERT_TRUE(bis([&] { return sperre.wartende() == 2; }));
  EXPECT_EQ(schritt.load(), 0);  // the late reader did not slip past the writer
  leser1.loesen();
  ASSERT_TRUE(bis([&] { return fertig.load() == 2; }));
  EXPECT_EQ(schritt.load(), 2);
}

}  // namespace
}  // namespace kelbo

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {
namespace {

struct Beobachtet {
  std::thread::id aufgabe, arbeit;
  std::string gesehen;
};

// The callable owns memory (a captured text) and answers a type without a default value: both
// once broke the hand-over to the blocking pool.
laufzeit::Aufgabe<std::optional<Ergebnis<std::string>>> mit_wert(Beobachtet* b) {
  b->aufgabe = std::this_thread::get_id();
  std::string text(200, 'x');
  auto arbeit = [text, b]() -> Ergebnis<std::string> {
    b->arbeit = std::this_thread::get_id();
    return text + "!";
  };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

laufzeit::Aufgabe<void> ohne_wert(Beobachtet* b) {
  std::string text(200, 'y');
  auto arbeit = [text, b] { b->gesehen = text; };
  co_await laufzeit::blockierend(std::move(arbeit));
}

TEST(Blockierend, LaeuftAufDemBlockierendenPoolUndGibtDenWertZurueck) {
  Beobachtet b;
  auto r = laufzeit::warten(mit_wert(&b));
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->wert(), std::string(200, 'x') + "!");
  EXPECT_NE(b.aufgabe, b.arbeit);

  laufzeit::warten(ohne_wert(&b));
  EXPECT_EQ(b.gesehen, std::string(200, 'y'));
}

// Jobs that each sit in the pool until the test lets them go, as calls stuck on a disk do.
struct Festgehalten {
  std::mutex m;
  std::condition_variable cv;
  int drin = 0, fertig = 0;
  bool los = false;
};

laufzeit::Aufgabe<void> festhalten(Festgehalten* f) {
  auto arbeit = [f] {
    std::unique_lock g(f->m);
    ++f->drin;
    f->cv.notify_all();
    f->cv.wait(g, [f] { return f->los; });
  };
  co_await laufzeit::blockierend(std::move(arbeit));
  std::lock_guard g(f->m);
  ++f->fertig;
  f->cv.notify_all();
}

TEST(Blockierend, JedeArbeitBeginntAuchWennAlleFaedenFestsitzen) {
  // More held jobs than there are workers and than any fixed pool of this runtime ever had.
  const int n = static_cast<int>(std::max<std::size_t>(laufzeit::Laufzeit::global().arbeiterzahl(), 16)) * 2 + 8;
  Festgehalten f;
  for (int i = 0; i < n; ++i) laufzeit::starten(festhalten(&f));
  {
    std::unique_lock g(f.m);
    EXPECT_TRUE(f.cv.wait_for(g, std::chrono::seconds(60), [&] { return f.drin == n; }))
        << "only " << f.drin << " of " << n << " held jobs ever started";
    f.los = true;
    f.cv.notify_all();
  }
  // The tasks wait for their jobs without holding a worker, and all come back.
  std::unique_lock g(f.m);
  EXPECT_TRUE(f.cv.wait_for(g, std::chrono::seconds(60), [&] { return f.fertig == n; })) << f.fertig << " of " << n;
}

}  // namespace
}  // namespace kelbo

// The task intake against asio's own posting on the same worker pool, in the same run, in turns:
// bursts of 32 small tasks started from one thread (as the page's calls reach the main thread),
// the time that thread spends starting them and the time until all have run; and one task at a
// time, from its start until it has run. Prints the ratios (intake / plain posting).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "laufzeit/laufzeit.hpp"

namespace {

using Uhr = std::chrono::steady_clock;
using kelbo::laufzeit::Aufgabe;
constexpr int ZUGLEICH = 32;
constexpr int BUENDEL = 400;  // bursts per round
constexpr int EINZELN = 4000;  // single tasks per round
constexpr int RUNDEN = 9;

struct Ziel {
  std::atomic<int> offen{0};
  std::mutex m;
  std::condition_variable cv;
  void fertig() {
    if (--offen == 0) {
      std::lock_guard g(m);
      cv.notify_one();
    }
  }
  void warten() {
    std::unique_lock g(m);
    cv.wait(g, [this] { return offen.load() == 0; });
  }
};

Aufgabe<void> klein(Ziel* z) {
  z->fertig();
  co_return;
}

void ueber_eingang(Aufgabe<void> a) { kelbo::laufzeit::starten(std::move(a)); }
void schlicht(Aufgabe<void> a) {
  boost::asio::co_spawn(kelbo::laufzeit::Laufzeit::global().arbeiter().get_executor(), std::move(a),
                        boost::asio::detached);
}

struct Messung {
  double start_us = 0;   // per burst, on the starting thread
  double buendel_us = 0;  // per burst, until all have run
  double einzeln_us = 0;  // per task, until it has run
};

Messung messen(void (*starten)(Aufgabe<void>)) {
  Ziel z;
  Messung m;
  std::chrono::duration<double, std::micro> start{0};
  auto beginn = Uhr::now();
  for (int b = 0; b < BUENDEL; ++b) {
    z.offen = ZUGLEICH;
    auto t = Uhr::now();
    for (int i = 0; i < ZUGLEICH; ++i) starten(klein(&z));
    start += Uhr::now() - t;
    z.warten();
  }
  m.buendel_us = std::chrono::duration<double, std::micro>(Uhr::now() - beginn).count() / BUENDEL;
  m.start_us = start.count() / BUENDEL;
  beginn = Uhr::now();
  for (int e = 0; e < EINZELN; ++e) {
    z.offen = 1;
    starten(klein(&z));
    z.warten();
  }
  m.einzeln_us = std::chrono::duration<double, std::micro>(Uhr::now() - beginn).count() / EINZELN;
  return m;
}

double median(std::vector<double> w) {
  std::sort(w.begin(), w.end());
  return w[w.size() / 2];
}

}  // namespace

int main() {
  messen(ueber_eingang);  // the pool's threads and the allocator warm
  messen(schlicht);
  std::vector<Messung> wir, sie;
  for (int r = 0; r < RUNDEN; ++r) {
    wir.push_back(messen(ueber_eingang));
    sie.push_back(messen(schlicht));
  }
  auto feld = [](const std::vector<Messung>& v, double Messung::*f) {
    std::vector<double> w;
    for (const auto& m : v) w.push_back(m.*f);
    return median(w);
  };
  std::printf("@@ task intake / plain posting: starting %d at once, starting thread | %.6g | %.6g | us | -\n",
              ZUGLEICH, feld(wir, &Messung::start_us), feld(sie, &Messung::start_us));
  std::printf("@@ task intake / plain posting: %d at once until all ran | %.6g | %.6g | us | -\n", ZUGLEICH,
              feld(wir, &Messung::buendel_us), feld(sie, &Messung::buendel_us));
  std::printf("@@ task intake / plain posting: one task until it ran | %.6g | %.6g | us | -\n",
              feld(wir, &Messung::einzeln_us), feld(sie, &Messung::einzeln_us));
  return 0;
}

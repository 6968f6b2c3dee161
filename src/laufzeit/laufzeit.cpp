#include "laufzeit/laufzeit.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "grund/abbruch.hpp"

namespace kelbo::laufzeit {

namespace {
std::size_t arbeiterzahl() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }
}  // namespace

Laufzeit::Laufzeit() : arbeiter_(arbeiterzahl()), blockierend_(16) {}

Laufzeit& Laufzeit::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Laufzeit* laufzeit = new Laufzeit();
  return *laufzeit;
}

namespace {

void losschicken(Aufgabe<void> aufgabe) {
  boost::asio::co_spawn(Laufzeit::global().arbeiter().get_executor(), std::move(aufgabe),
                        [](std::exception_ptr e) {
                          if (!e) return;
                          try {
                            std::rethrow_exception(e);
                          } catch (const std::exception& x) {
                            programmfehler(std::string("Kelbo-Desktop: Aufgabe gescheitert: ") + x.what());
                          } catch (...) {
                            programmfehler("Kelbo-Desktop: Aufgabe gescheitert");
                          }
                        });
}

// Tasks started while a worker is still waking up for earlier ones go along with those: a
// burst of calls from the page costs the starting thread one wake-up, not one per call.
std::mutex eingang_m;
std::vector<Aufgabe<void>> eingang;
bool abholung_unterwegs = false;

void abholen() {
  std::vector<Aufgabe<void>> jetzt;
  {
    std::lock_guard g(eingang_m);
    jetzt.swap(eingang);
    abholung_unterwegs = false;
  }
  if (jetzt.size() == 1) return losschicken(std::move(jetzt.front()));
  // Each on its own: spawned from here they would all run on this thread, one after the other.
  for (auto& a : jetzt) {
    auto aufgabe = std::make_shared<Aufgabe<void>>(std::move(a));
    boost::asio::post(Laufzeit::global().arbeiter(), [aufgabe] { losschicken(std::move(*aufgabe)); });
  }
}

}  // namespace

void starten(Aufgabe<void> aufgabe) {
  {
    std::lock_guard g(eingang_m);
    eingang.push_back(std::move(aufgabe));
    if (abholung_unterwegs) return;
    abholung_unterwegs = true;
  }
  boost::asio::post(Laufzeit::global().arbeiter(), &abholen);
}

}  // namespace kelbo::laufzeit

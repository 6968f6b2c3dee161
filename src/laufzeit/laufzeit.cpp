#include "laufzeit/laufzeit.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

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

void starten(Aufgabe<void> aufgabe) {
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

}  // namespace kelbo::laufzeit

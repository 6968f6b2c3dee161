#include "laufzeit/laufzeit.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "grund/abbruch.hpp"

namespace kelbo::laufzeit {

namespace {
std::size_t arbeiter_fuer_maschine() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }
}  // namespace

Laufzeit::Laufzeit() : arbeiterzahl_(arbeiter_fuer_maschine()), arbeiter_(arbeiterzahl_) {}

namespace {
// How long an idle thread of the blocking pool waits for work before it ends.
constexpr auto FADEN_LEERLAUF = std::chrono::seconds(10);
}  // namespace

void Blockierpool::einreihen(std::unique_ptr<Blockierarbeit> arbeit) {
  bool neuer_faden = false;
  {
    std::lock_guard g(m_);
    warteschlange_.push_back(std::move(arbeit));
    // Every job in the queue needs a thread of its own that is waiting now.
    if (warteschlange_.size() > frei_ && faeden_ < HOECHSTENS) {
      ++faeden_;
      neuer_faden = true;
    }
  }
  if (neuer_faden) {
    try {
      std::thread([this] { faden(); }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for one of the others.
      std::lock_guard g(m_);
      --faeden_;
    }
  }
  wecker_.notify_one();
}

void Blockierpool::faden() {
  std::unique_lock g(m_);
  for (;;) {
    if (warteschlange_.empty()) {
      ++frei_;
      bool arbeit = wecker_.wait_for(g, FADEN_LEERLAUF, [this] { return !warteschlange_.empty(); });
      --frei_;
      if (!arbeit) {
        --faeden_;
        return;
      }
    }
    auto a = std::move(warteschlange_.front());
    warteschlange_.pop_front();
    g.unlock();
    a->laufen();
    a.reset();
    g.lock();
  }
}

std::size_t Blockierpool::faeden() const {
  std::lock_guard g(m_);
  return faeden_;
}

std::size_t Blockierpool::frei() const {
  std::lock_guard g(m_);
  return frei_;
}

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

// The intake of started tasks. Waking a sleeping worker costs the waking thread more than a small
// command takes, and the page's calls come in bursts: so a worker that has run what it found waits
// a moment for more before it sleeps, a burst costs the starting thread (mostly the main thread)
// one wake-up, and a worker that finds more than it can run wakes the next one itself.
// bench/starten.cpp weighs it against asio's own posting on the same pool.
constexpr auto NACHWARTEN = std::chrono::microseconds(200);
constexpr int GANZ_NACHEINANDER = 16;

std::mutex eingang_m;
std::deque<Aufgabe<void>> eingang;
std::atomic<std::size_t> eingang_groesse{0};
std::size_t wach = 0;     // intake workers from their wake-up until they sleep again
std::size_t schauen = 0;  // of those, the ones that will look at the intake again before they sleep

void abholen();

// Under the lock: wakes one more intake worker unless one will look anyway.
bool wecken_noetig() {
  if (schauen > 0 || wach >= Laufzeit::global().arbeiterzahl()) return false;
  ++wach;
  ++schauen;
  return true;
}

void wecken() { boost::asio::post(Laufzeit::global().arbeiter(), &abholen); }

void abholen() {
  bool schaut = true;  // woken to look
  for (int genommen = 0;; ++genommen) {
    std::optional<Aufgabe<void>> a;
    bool noch_einer = false;
    {
      std::lock_guard g(eingang_m);
      if (schaut) --schauen;
      schaut = false;
      if (!eingang.empty()) {
        a = std::move(eingang.front());
        eingang.pop_front();
        eingang_groesse.store(eingang.size(), std::memory_order_relaxed);
        noch_einer = !eingang.empty() && wecken_noetig();
      } else {
        ++schauen;
        schaut = true;
      }
    }
    if (noch_einer) wecken();
    if (a) {
      // Runs here until it first waits.
      losschicken(std::move(*a));
      if (genommen < GANZ_NACHEINANDER) continue;
      // Behind the pool's other work (tasks that resume after waiting) once in a while.
      {
        std::lock_guard g(eingang_m);
        ++schauen;
      }
      return wecken();
    }
    auto ende = std::chrono::steady_clock::now() + NACHWARTEN;
    while (eingang_groesse.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < ende)
      std::this_thread::yield();
    std::lock_guard g(eingang_m);
    if (eingang.empty()) {
      --schauen;
      --wach;
      return;
    }
  }
}

}  // namespace

void starten(Aufgabe<void> aufgabe) {
  bool neu;
  {
    std::lock_guard g(eingang_m);
    eingang.push_back(std::move(aufgabe));
    eingang_groesse.store(eingang.size(), std::memory_order_relaxed);
    neu = wecken_noetig();
  }
  if (neu) wecken();
}

}  // namespace kelbo::laufzeit

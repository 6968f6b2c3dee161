/*
 * Runs the quit handshake as a small state machine under Beenden's mutex: phase 0 idle, 1 waiting
 * for the page, 2 exit under way. beenden_anfragen moves 0 to 1, numbers the request, tells the
 * page and starts a watchdog thread. Either the page's beenden_bereit or the watchdog then claims
 * that number through nehmen, which moves 1 to 2 only once, and calls verlassen. SIGTERM takes a
 * detour: the handler only sets an atomic flag, and a watcher thread polls it and makes the
 * request.
 */
#include "beenden/beenden.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include "grund/abbruch.hpp"
#include "rahmen/kern/dienste.hpp"

namespace kelbo {

namespace {

// Set only by the signal handler, cleared only by the watcher.
std::atomic<bool> sigterm_flagge{false};
// The signal handler touches only this flag, so it must be lock-free to be usable there.
static_assert(std::atomic<bool>::is_always_lock_free);

template <class F>
void faden_starten(const char* wofuer, F f) {
  try {
    std::thread(std::move(f)).detach();
  } catch (const std::system_error&) {
    // A thread that cannot be started ends the program with the given text; the caller never sees
    // a failure.
    programmfehler(wofuer);
  }
}

}  // namespace

void Laufsteuerung::schlafen(std::chrono::milliseconds dauer) { std::this_thread::sleep_for(dauer); }

std::uint8_t beenden_anfragen(Beenden& b, const std::string& grund) {
  std::uint64_t nr = 0;
  {
    std::lock_guard sperre(b.mutex);
    if (b.phase == 1) return 1;
    if (b.phase != 0) return 2;
    // Each request gets a new number, so a confirmation or watchdog meant for an earlier request
    // fails the nr check in nehmen.
    b.nr += 1;
    b.phase = 1;
    nr = b.nr;
  }
  Json nutzlast = Json::object();
  nutzlast["nr"] = nr;
  nutzlast["grund"] = grund;
  nutzlast["frist_ms"] = BEENDEN_FRIST_MS;
  b.ereignisse.senden("kelbo-beenden", nutzlast);
  Beenden* zeiger = &b;
  faden_starten("unable to start the quit watchdog thread",
                [zeiger, nr] { beenden_wachhund(zeiger, nr); });
  return 0;
}

namespace {

// Takes the waiting request with this number for the exit: false when it waits no longer.
bool nehmen(Beenden& b, std::uint64_t nr) {
  std::lock_guard sperre(b.mutex);
  // Whichever of page and watchdog arrives first moves the phase to 2; the later one finds phase 2
  // and does nothing.
  if (b.phase != 1 || nr != b.nr) return false;
  b.phase = 2;
  return true;
}

void verlassen(Beenden& b) {
  if (!b.lauf.verlassen(0)) {
    // No main loop left to carry the exit: end here, with what is buffered written out.
    std::fflush(nullptr);
    _exit(0);
  }
}

}  // namespace

bool beenden_bestaetigen(Beenden& b, std::uint64_t nr) {
  if (!nehmen(b, nr)) return false;
  verlassen(b);
  return true;
}

void beenden_wachhund(Beenden* b, std::uint64_t nr) {
  b->lauf.schlafen(std::chrono::milliseconds(BEENDEN_WACHHUND_MS));
  if (!nehmen(*b, nr)) return;
  // Written before the exit is asked for: the main loop may end the process before this thread
  // runs again.
  std::fprintf(stderr, "Kelbo-Desktop: Beenden ohne Bestätigung der Seite nach %llu ms\n",
               static_cast<unsigned long long>(BEENDEN_WACHHUND_MS));
  std::fflush(stderr);
  verlassen(*b);
}

Laufentscheid run_event_handler(Beenden& b, const Laufereignis& ereignis) {
  switch (ereignis.art) {
    case Laufart::verlassen_angefragt:
      // An exit with a non-zero code passes at once, without a handshake.
      if (ereignis.code) return Laufentscheid::durchlassen;
      // Results 0 and 1 hold the loop's exit back until the handshake confirms it; 2 means the
      // confirmed exit is the one now asking, so it passes.
      return beenden_anfragen(b, "exit") == 2 ? Laufentscheid::durchlassen
                                              : Laufentscheid::zurueckhalten;
    case Laufart::schliessen_angefragt:
      return beenden_anfragen(b, "fenster") == 2 ? Laufentscheid::durchlassen
                                                 : Laufentscheid::zurueckhalten;
    case Laufart::fokus_geaendert: {
      Json nutzlast = Json::object();
      // The page is told it is in the background whenever the window has lost focus.
      nutzlast["hinten"] = !ereignis.fokussiert;
      b.ereignisse.senden("kelbo-sicht", nutzlast);
      return Laufentscheid::durchlassen;
    }
    case Laufart::sonstiges:
      break;
  }
  return Laufentscheid::durchlassen;
}

bool beenden_laeuft(Beenden& b) {
  std::lock_guard sperre(b.mutex);
  return b.phase != 0;
}

Ergebnis<Antwort> beenden_bereit(Beenden& b, const Aufruf& a) {
  auto nr = arg_u64(a, "nr");
  if (!nr) return std::move(nr).fehler_nehmen();
  return Json(beenden_bestaetigen(b, *nr));
}

extern "C" void sigterm_signal(int) { sigterm_flagge.exchange(true); }

bool sigterm_pruefen(Beenden& b) {
  if (!sigterm_flagge.exchange(false)) return false;
  (void)beenden_anfragen(b, "sigterm");
  return true;
}

void sigterm_waechter(Beenden* b) {
  for (;;) {
    b->lauf.schlafen(std::chrono::milliseconds(SIGTERM_TAKT_MS));
    sigterm_pruefen(*b);
  }
}

void sigterm_einrichten(Beenden& b) {
  struct sigaction aktion {};
  aktion.sa_handler = &sigterm_signal;
  sigemptyset(&aktion.sa_mask);
  aktion.sa_flags = SA_RESTART;
  (void)sigaction(SIGTERM, &aktion, nullptr);
  Beenden* zeiger = &b;
  faden_starten("unable to start the signal watcher thread", [zeiger] { sigterm_waechter(zeiger); });
}

}  // namespace kelbo

#pragma once
// The quit handshake: every quit request from outside becomes one "kelbo-beenden" to the page;
// the process exits with 0 when the page answers beenden_bereit, or after 2 s without an answer.
#include <cstdint>
#include <string>

#include "rahmen/kern/laufereignis.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/rangmutex.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

class Ereignisse;

// The quit state (managed state). Setup creates it with the framework's exit operation and the
// page's event channel; both must live until the process ends.
struct Beenden {
  Beenden(Laufsteuerung& l, Ereignisse& e) : lauf(l), ereignisse(e) {}
  Beenden(const Beenden&) = delete;
  Beenden& operator=(const Beenden&) = delete;

  Laufsteuerung& lauf;
  Ereignisse& ereignisse;

  mutable laufzeit::RangMutex<laufzeit::Rang::beenden> mutex;
  std::uint8_t phase = 0;  // 0 idle, 1 waiting for the page, 2 confirmed (exit under way)
  std::uint64_t nr = 0;  // number of the latest request: the one waiting in phase 1
};

inline constexpr std::uint64_t BEENDEN_FRIST_MS = 1500;
inline constexpr std::uint64_t BEENDEN_WACHHUND_MS = 2000;
inline constexpr std::uint64_t SIGTERM_TAKT_MS = 100;

// 0: handshake started (caller holds the exit back); 1: already waiting (hold back);
// 2: exit confirmed and under way (let it through).
std::uint8_t beenden_anfragen(Beenden& b, const std::string& grund);

// True once a quit request was made: the process is on its way out.
bool beenden_laeuft(Beenden& b);

// True when it confirmed the waiting request with this number and asked the loop to exit with 0.
bool beenden_bestaetigen(Beenden& b, std::uint64_t nr);

// Body of the watchdog thread: waits 2 s, then confirms nr itself and says so on stderr.
void beenden_wachhund(Beenden* b, std::uint64_t nr);

// The run-event hook; main thread only.
Laufentscheid run_event_handler(Beenden& b, const Laufereignis& ereignis);

// Inline command: {nr: u64} -> bool.
Ergebnis<Antwort> beenden_bereit(Beenden& b, const Aufruf& a);

// SIGTERM: the handler only sets a lock-free flag; the watcher thread turns it into a request.
extern "C" void sigterm_signal(int);
// One look of the watcher: true when the flag was set (and a request was made).
bool sigterm_pruefen(Beenden& b);
// Body of the watcher thread: sigterm_pruefen every 100 ms, for the life of the process.
void sigterm_waechter(Beenden* b);
// Installs sigterm_signal (a failure is ignored) and starts the watcher thread, detached; a
// thread that cannot be started is a programming error. Called once by setup.
void sigterm_einrichten(Beenden& b);

}  // namespace kelbo

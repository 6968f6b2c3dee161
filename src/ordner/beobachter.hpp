#pragma once
// The folder watcher: follows the active data folder and tells the page about changes in
// batches that end after 1.2 s without a further change ("kelbo-ordner" {n, pfade}).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "laufzeit/rangmutex.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

class Ereignisse;
class Dateiwache;

inline constexpr const char* BEOBACHTER_EREIGNIS = "kelbo-ordner";
inline constexpr const char* BEOBACHTER_FADEN = "kelbo-ordner-beobachter";
inline constexpr std::chrono::milliseconds BEOBACHTER_RUHE{1200};
inline constexpr std::size_t BEOBACHTER_HOECHSTENS = 10000;
inline constexpr std::size_t BEOBACHTER_GEZEIGT = 20;

// The queue between the notification and the watcher's thread: unbounded, one message per change
// (its absolute paths). Once closed, what is still queued is received, then the end.
class Meldungskanal {
 public:
  enum class Stand { meldung, zeit_um, geschlossen };

  void senden(std::vector<std::string> pfade);
  void schliessen();

  // Waits without limit; none once the queue is closed and empty.
  std::optional<std::vector<std::string>> empfangen();
  // Waits until `frist` (monotonic clock); on `meldung` the paths are in `pfade`.
  Stand empfangen_bis(std::chrono::steady_clock::time_point frist, std::vector<std::string>& pfade);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<std::string>> schlange_;
  bool zu_ = false;
};

// A running watcher: its notification and the sending side of its queue. Dropping it ends the
// notification and closes the queue; its thread then sends the batch it was gathering and ends.
class LaufenderBeobachter {
 public:
  LaufenderBeobachter(std::unique_ptr<Dateiwache> wache, std::shared_ptr<Meldungskanal> kanal);
  ~LaufenderBeobachter();
  LaufenderBeobachter(const LaufenderBeobachter&) = delete;
  LaufenderBeobachter& operator=(const LaufenderBeobachter&) = delete;

  // False while changes in its folder may go unseen (see Dateiwache::vollstaendig).
  bool vollstaendig() const;

 private:
  std::unique_ptr<Dateiwache> wache_;
  std::shared_ptr<Meldungskanal> kanal_;
};

// Managed state: the slot, empty or holding the running watcher, behind its mutex.
struct Beobachter {
  Beobachter() = default;
  Beobachter(const Beobachter&) = delete;
  Beobachter& operator=(const Beobachter&) = delete;

  mutable laufzeit::RangMutex<laufzeit::Rang::beobachter> mutex;
  std::unique_ptr<LaufenderBeobachter> laufend;
};

// True: started on `ordner`; false: one was running already and nothing changed. A running one
// that may miss changes is stopped and replaced, so that a caller is never told that an
// incomplete watcher runs. `ereignisse` must outlive the watcher's thread (it lives as long as
// the process).
Ergebnis<bool> beobachter_starten(Beobachter& b, Ereignisse& ereignisse, const std::string& ordner);

// The body of the thread "kelbo-ordner-beobachter".
void beobachter_schleife(Ereignisse& ereignisse, std::string ordner, std::shared_ptr<Meldungskanal> kanal);

// The reported form of one changed path: relative to `ordner`, names joined with "/"; none for the
// folder itself, a path outside it, or anything with a name that begins with ".".
std::optional<std::string> meldepfad(std::string_view pfad, std::string_view ordner);

// After a switch or give-up: a running watcher is stopped and started again on `neu`; when none
// was running, none is started. A failed start only writes one line to standard error.
void beobachter_neu(Beobachter& b, Ereignisse& ereignisse, const std::string& neu);

// Takes the watcher out of the slot and drops it (opening another list folder).
void beobachter_stoppen(Beobachter& b);

}  // namespace kelbo

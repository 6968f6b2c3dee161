#pragma once
// The lock order, checked. Every mutex of the managed state has a rank; a thread takes them in
// rising rank only, and an `allein` mutex with nothing else held. The folder lock `Sperre` comes
// before all of them: it is never awaited while the thread holds one (a coroutine that waits
// while it holds a mutex blocks its worker and may resume on another thread).
//
// Builds without NDEBUG (Debug, the sanitizer builds) check every lock and end the process with a
// clear message at the first wrong one; release builds keep a plain std::mutex.
#include <mutex>

namespace kelbo::laufzeit {

enum class Rang : unsigned char {
  liste_schreiber,  // the list's writer lock, taken before
  liste,            // the list's mutex, taken before
  wahl_konfig,      // the choice's configuration, before
  wahl_vorauswahl,  // the pending choice
  beobachter,       // alone: never with the list's
  beenden,          // alone
};

#ifdef NDEBUG
inline constexpr bool SPERRORDNUNG_PRUEFEN = false;
#else
inline constexpr bool SPERRORDNUNG_PRUEFEN = true;
#endif

// The bookkeeping of the calling thread, checked in every build where it is called.
namespace sperrordnung {
// Ends the process when `r` may not be taken beside what the thread holds; else notes it held.
void nehmen(Rang r);
// Notes `r` held without a check (a try_lock cannot wait, so it cannot close a cycle).
void vermerken(Rang r);
void lassen(Rang r);
// Ends the process when the thread holds any ranked mutex: for the wait on `Sperre`.
void keine_gehalten(const char* wofuer);
}  // namespace sperrordnung

template <Rang R>
class RangMutex {
 public:
  RangMutex() = default;
  RangMutex(const RangMutex&) = delete;
  RangMutex& operator=(const RangMutex&) = delete;

  void lock() {
    if constexpr (SPERRORDNUNG_PRUEFEN) sperrordnung::nehmen(R);
    m_.lock();
  }
  bool try_lock() {
    if (!m_.try_lock()) return false;
    if constexpr (SPERRORDNUNG_PRUEFEN) sperrordnung::vermerken(R);
    return true;
  }
  void unlock() {
    if constexpr (SPERRORDNUNG_PRUEFEN) sperrordnung::lassen(R);
    m_.unlock();
  }

 private:
  std::mutex m_;
};

}  // namespace kelbo::laufzeit

/*
 * Keeps a per-thread list of the ranked mutexes held, in the order taken. Any breach ends the
 * process through programmfehler. nehmen checks a new rank against every entry before adding it,
 * and lassen removes the latest entry of a rank. keine_gehalten demands an empty list before a
 * wait on Sperre.
 */
#include "laufzeit/rangmutex.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "grund/abbruch.hpp"

namespace kelbo::laufzeit::sperrordnung {

namespace {

const char* name(Rang r) {
  switch (r) {
    case Rang::liste_schreiber: return "Schreibsperre der Liste";
    case Rang::liste: return "Mutex der Liste";
    case Rang::wahl_konfig: return "Konfiguration der Wahl";
    case Rang::wahl_vorauswahl: return "Vorauswahl der Wahl";
    case Rang::beobachter: return "Beobachter";
    case Rang::beenden: return "Beenden";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

bool allein(Rang r) { return r == Rang::beobachter || r == Rang::beenden; }

// What the thread holds, in the order taken; there are fewer ranks than places.
struct Gehalten {
  // After 16 entries, vermerken ends the process.
  std::array<Rang, 16> raenge{};
  std::size_t zahl = 0;
};
// The list is per thread, so a mutex must be released on the thread that took it, or lassen finds
// nothing.
thread_local Gehalten gehalten;

[[noreturn]] void verletzt(Rang neu, Rang alt) {
  programmfehler(std::string("Kelbo-Desktop: Sperrordnung verletzt: ") + name(neu) + " genommen, während " +
                 name(alt) + " gehalten wird");
}

}  // namespace

void vermerken(Rang r) {
  if (gehalten.zahl == gehalten.raenge.size()) programmfehler("Kelbo-Desktop: zu viele Sperren gehalten");
  gehalten.raenge[gehalten.zahl++] = r;
}

void nehmen(Rang r) {
  for (std::size_t i = 0; i < gehalten.zahl; ++i) {
    Rang alt = gehalten.raenge[i];
    // Holding liste and taking wahl_konfig passes. Taking liste_schreiber or liste again fails,
    // because an equal rank also counts. An allein rank fails beside anything.
    if (allein(r) || allein(alt) || alt >= r) verletzt(r, alt);
  }
  vermerken(r);
}

void lassen(Rang r) {
  // Released in any order: the latest of that rank goes.
  for (std::size_t i = gehalten.zahl; i-- > 0;) {
    if (gehalten.raenge[i] != r) continue;
    // Later entries shift left, so the order taken stays intact.
    for (std::size_t j = i + 1; j < gehalten.zahl; ++j) gehalten.raenge[j - 1] = gehalten.raenge[j];
    --gehalten.zahl;
    return;
  }
  programmfehler(std::string("Kelbo-Desktop: Sperrordnung: ") + name(r) + " gelöst, ohne gehalten zu sein");
}

void keine_gehalten(const char* wofuer) {
  // The message names the most recently taken rank.
  if (gehalten.zahl != 0)
    programmfehler(std::string("Kelbo-Desktop: Sperrordnung verletzt: ") + wofuer + ", während " +
                   name(gehalten.raenge[gehalten.zahl - 1]) + " gehalten wird");
}

}  // namespace kelbo::laufzeit::sperrordnung

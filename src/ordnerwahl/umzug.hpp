#pragma once
// The folder move: copies the whole content of the current data folder into the chosen one.
// It never touches the source, never overwrites a different file in the target (it takes a
// free name and reports it), compares every copy with its source at once and all of them again
// at the end, and stops between any two blocks of 1 MiB when asked to.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"
#include "grund/zeit.hpp"
#include "ordnerwahl/konfig.hpp"

namespace kelbo {

class Ereignisse;

// One entry of the move plan. The names are carried as the file system's bytes, so a name that
// is not valid UTF-8 is still found again; reports turn them into text.
struct Planeintrag {
  std::vector<std::string> teile;
  std::uint64_t groesse = 0;
  bool ist_ordner = false;
};

struct Umzugsbericht {
  std::uint64_t kopiert = 0;
  std::uint64_t gleich = 0;
  std::uint64_t bytes = 0;
  std::uint64_t ordner = 0;
  std::uint64_t ausgelassen = 0;
  std::vector<Umbenannt> umbenannt;
};

JsonGeordnet umzugsbericht_json(const Umzugsbericht& b);

struct Umzugsstand {
  std::uint64_t dateien = 0;
  std::uint64_t gesamt = 0;
  std::uint64_t bytes = 0;
  std::uint64_t gesamt_bytes = 0;
};

// Appends the depth-first plan of `ordner` (names in byte order) and counts symbolic links.
Ergebnis<void> umzug_planen(const std::string& ordner, const std::vector<std::string>& teile,
                            std::vector<Planeintrag>& plan, std::uint64_t& links, int tiefe);

// Equal content (both regular files, same size, same bytes), or the system's error.
Ergebnis<bool> dateien_gleich(const std::string& a, const std::string& b);

// "{stem} ({n}){ext}" for n = 2..999, the first that does not exist in `ordner`.
std::optional<std::string> freier_name(const std::string& ordner, std::string_view name);

// Names that every scan of a data folder passes over; `oben`: in the folder's top, where the
// folder may be the root of a disk and hold its trash.
bool name_ueberspringen(std::string_view name, bool oben = false);

// The clock that paces progress events, in milliseconds; tests hand in one of their own.
using Umzugsuhr = std::uint64_t (*)();

// Sends "kelbo-ordner-umzug" at most once per 150 ms; the last file's always goes out.
void umzug_fortschritt(std::uint64_t& letzte_ms, std::uint64_t jetzt, const Umzugsstand& stand, Ereignisse& ereignisse);

// Runs on the blocking pool. When the user stopped the move it fails of the kind `abgebrochen`,
// with the text "abgebrochen".
Ergebnis<Umzugsbericht> umzug_arbeiter(const std::atomic<bool>& abbrechen, Ereignisse& ereignisse,
                                       const std::optional<std::string>& quelle, const std::string& ziel,
                                       Umzugsuhr uhr = jetzt_ms);

}  // namespace kelbo

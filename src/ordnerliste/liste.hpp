#pragma once
// The folder list (managed state) and the list core: repair, changes and saving, the state
// and view of an entry, the overlap tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"
#include "grund/eintragskennung.hpp"
#include "grund/meldung.hpp"
#include "laufzeit/rangmutex.hpp"
#include "ordnerliste/datei.hpp"
#include "ordnerwahl/ueberlappung.hpp"

namespace kelbo {

inline constexpr std::size_t LISTE_HOECHSTENS = 64;
inline constexpr const char* KONTO_ID = "konto";

struct Liste {
  Liste(std::optional<std::string> p, Datei d) : pfad(std::move(p)), datei(std::move(d)) {}
  Liste(const Liste&) = delete;
  Liste& operator=(const Liste&) = delete;

  const std::optional<std::string> pfad;  // "ordnerliste.json"; none without a configuration folder
  // Held by whoever writes the file, from the copy that it writes until memory holds what the
  // file holds; taken before `mutex`. So a change need not hold `mutex` while the disk syncs.
  mutable laufzeit::RangMutex<laufzeit::Rang::liste_schreiber> schreiber;
  mutable laufzeit::RangMutex<laufzeit::Rang::liste> mutex;  // guards datei
  Datei datei;
  std::atomic<std::uint64_t> epoche{1};
  std::atomic<bool> gewechselt{false};
};

struct Repariert {
  Datei datei;
  bool geaendert = false;
};
Repariert liste_normalisieren(Datei gelesen, std::uint64_t jetzt_ms);

// Caller holds the list's writer lock. Fails with "Kein Ort für die Liste der Kelbo-Ordner" without a path.
Ergebnis<void> liste_speichern(const Liste& liste, const Datei& datei);
// A relocation found while reading: the caller holds `mutex` (and not the writer lock). Saved only
// when no change is being written; otherwise it stays in memory until that change replaces it,
// and the next look finds the folder again.
void liste_nebenbei_speichern(Liste& liste);

struct Listenergebnis {
  bool ok = true;
  std::optional<Meldung> fehler;
};
JsonGeordnet listenergebnis_json(const Listenergebnis& e);

// The change works on a copy of the list and the position of the entry; a Meldung refuses.
using Listenaenderung = std::function<std::optional<Meldung>(Datei& kopie, std::size_t stelle)>;
Listenergebnis liste_aendern(Liste& liste, std::string_view id, const Listenaenderung& aenderung);

Meldung meldung_unbekannt();
Meldung meldung_speichern(const std::string& fehlertext);

enum class Zustand { da, nicht_gefunden, mehrdeutig, ist_konto };
std::string_view zustand_text(Zustand z);

// The canonical folder of a reachable local entry carrying its id in the marker, or the error text.
Ergebnis<std::string> lokal_wurzel(const Eintrag& e);
// "Der Kelbo-Ordner „{}“ ist nicht erreichbar: {}" with name and pfad.
std::string nicht_erreichbar_text(const Eintrag& e);

struct Zustandsergebnis {
  Zustand zustand = Zustand::da;
  bool geaendert = false;  // the entry's pfad was moved to where its folder lies now
};
// May relocate the entry in place (search among at most 2000 entries beside the old place).
Zustandsergebnis eintrag_zustand(Eintrag& e);

struct Eintragsansicht {
  std::string id;
  std::string art;
  std::string name;
  std::string ort;
  bool erreichbar = false;
  Zustand zustand = Zustand::da;
  std::optional<std::string> wolke;
  std::uint64_t angelegt = 0;
  nlohmann::json zusatz = nlohmann::json::object();
};
JsonGeordnet ansicht_json(const Eintragsansicht& a);

struct Ansichtsergebnis {
  Eintragsansicht ansicht;
  bool geaendert = false;
};
Ansichtsergebnis eintrag_ansicht(Eintrag& e, const std::string& konto_ordner, bool konto_erreichbar,
                                 const std::optional<std::string>& heim);

bool lokal_ueberlappt(const Eintrag& e, const std::optional<std::string>& konto_ordner);

// The stored pfad of every reachable local entry but `ohne_id`, in list order.
std::vector<Vergleichsordner> listenordner(const Datei& d, std::string_view ohne_id);
// The stored pfad of every local entry that has one, in list order (not tested for reachability).
std::vector<std::string> lokale_ordner(const Liste& liste);

Meldung meldung_lokal_offen();
// The refusal "lokal_offen" while a local list folder is the open entry.
std::optional<Meldung> lokal_offen_pruefen(const Liste& liste);

}  // namespace kelbo

/*
 * Implements the folder list commands. Each befehl_ function reads its arguments from the call,
 * takes Sperre (exclusive only for opening, shared for the rest) and runs its body on the blocking
 * pool. listenstand, oeffnen and zeigen_ordner read or change the shared Liste under its mutex,
 * and a detected change to an entry is saved on the side. oeffnen also holds the writer mutex and
 * saves a changed copy before committing it. It then raises the epoch and stops the watcher after
 * both mutexes are released. Removing, renaming and remembering hand off to the list change
 * functions, and their result is turned into JSON.
 */
#include "befehle/listenbefehle.hpp"

#include <cerrno>
#include <mutex>

#include "befehle/kontext.hpp"
#include "befehle/wurzeln.hpp"
#include "grund/systemfehler.hpp"
#include "grund/verzeichnisse.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "ordner/pfade.hpp"
#include "ordnerliste/listenaenderungen.hpp"
#include "rahmen/kern/dienste.hpp"

namespace kelbo {

namespace {

// nicht_gefunden and mehrdeutig get their own texts. Every other state falls through to the
// account folder text, so ist_konto is the state to pass for that case.
Meldung abgelehnt(Zustand z) {
  if (z == Zustand::nicht_gefunden)
    return meldung_neu("nicht_gefunden",
                       "Diesen Kelbo-Ordner findet Kelbo nicht mehr (verschoben, umbenannt oder gelöscht) — Kelbo liest und legt dort nichts an.",
                       "Kelbo cannot find this Kelbo folder any more (moved, renamed or deleted) — Kelbo neither reads nor creates anything there.");
  if (z == Zustand::mehrdeutig)
    return meldung_neu("mehrdeutig",
                       "Diesen Kelbo-Ordner gibt es zweimal (eine Kopie?) — zeig Kelbo mit „Suchen …“, welcher es ist.",
                       "This Kelbo folder exists twice (a copy?) — use “Find …” to show Kelbo which one it is.");
  return meldung_neu("ist_konto", "Dieser Ordner ist inzwischen der Ordner deines Kontos — öffne „konto“.",
                     "This folder has meanwhile become your account's folder — open the account folder.");
}

// neuLaden tells the page whether it must reload, and fehler is present only when a message is
// given, which here means a refusal.
Json oeffnungsergebnis(bool ok, bool neu_laden, const std::string& aktiv, std::uint64_t epoche,
                       const std::optional<Meldung>& fehler = std::nullopt) {
  Json j = Json::object();
  j["ok"] = ok;
  j["neuLaden"] = neu_laden;
  j["aktiv"] = aktiv;
  j["epoche"] = epoche;
  if (fehler) j["fehler"] = meldung_json(*fehler);
  return j;
}

Ergebnis<Antwort> als_antwort(const Listenergebnis& r) { return listenergebnis_json(r); }

struct Eintragsargumente {
  std::string id;
};

// id is required text; when it is missing or not text, arg_text's failure is passed on unchanged.
Ergebnis<Eintragsargumente> eintrag_argumente(const Aufruf& a) {
  auto id = arg_text(a, "id");
  if (!id) return std::move(id).fehler_nehmen();
  return Eintragsargumente{std::move(*id)};
}

struct Umbenennargumente {
  std::string id;
  std::string name;
};

// Both fields are required and are read in order, so a missing id is reported before a missing
// name.
Ergebnis<Umbenennargumente> umbenenn_argumente(const Aufruf& a) {
  auto id = arg_text(a, "id");
  if (!id) return std::move(id).fehler_nehmen();
  auto name = arg_text(a, "name");
  if (!name) return std::move(name).fehler_nehmen();
  return Umbenennargumente{std::move(*id), std::move(*name)};
}

// `zusatz` points into the call, which outlives the command.
struct Merkargumente {
  std::string id;
  const Json* zusatz = nullptr;
};

// zusatz is kept as a pointer to the JSON that arg_json found in the call; id and zusatz are both
// required.
Ergebnis<Merkargumente> merk_argumente(const Aufruf& a) {
  auto id = arg_text(a, "id");
  if (!id) return std::move(id).fehler_nehmen();
  auto zusatz = arg_json(a, "zusatz");
  if (!zusatz) return std::move(zusatz).fehler_nehmen();
  return Merkargumente{std::move(*id), *zusatz};
}

struct Zeigargumente {
  std::optional<std::string> id;
};

// id is optional here; when it is absent, zeigen_ordner reveals the active root.
Ergebnis<Zeigargumente> zeig_argumente(const Aufruf& a) {
  auto id = arg_text_opt(a, "id");
  if (!id) return std::move(id).fehler_nehmen();
  return Zeigargumente{std::move(*id)};
}

}  // namespace

// The account location is read before the list mutex is taken. Each entry's view is computed
// against the account path, or an empty path when it is unknown. If any view reports a change, the
// list is saved on the side while the mutex is still held, and the answer is built from the views
// either way.
Json listenstand(Kontext& k) {
  const Kontoort konto = konto_ort(k);
  const std::optional<std::string>& heim = k.verzeichnisse.heim;
  Liste& liste = k.liste;
  std::lock_guard sperre(liste.mutex);
  Json ordner = Json::array();
  bool verschoben = false;
  for (auto& e : liste.datei.ordner) {
    auto a = eintrag_ansicht(e, konto.pfad.value_or(""), konto.erreichbar, heim);
    verschoben = verschoben || a.geaendert;
    ordner.push_back(ansicht_json(a.ansicht));
  }
  if (verschoben) liste_nebenbei_speichern(liste);  // kept in memory when it fails
  Json j = Json::object();
  j["aktiv"] = liste.datei.aktiv;
  j["epoche"] = liste.epoche.load();
  j["ordner"] = std::move(ordner);
  return j;
}

// Makes id the active folder. An unknown id is refused, and the id that is already active succeeds
// without a reload. A local entry must be found exactly once and must not overlap the account
// folder.
Json oeffnen(Kontext& k, const std::string& id) {
  std::optional<std::string> konto;
  if (auto w = konto_wurzel(k)) konto = *w;
  Liste& liste = k.liste;
  std::uint64_t neue_epoche;
  {
    std::lock_guard schreiber(liste.schreiber);
    std::lock_guard sperre(liste.mutex);
    auto& ordner = liste.datei.ordner;
    auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == id; });
    auto ablehnen = [&](Meldung m) { return oeffnungsergebnis(false, false, liste.datei.aktiv, liste.epoche.load(), m); };
    if (it == ordner.end()) return ablehnen(meldung_unbekannt());
    if (id == liste.datei.aktiv) return oeffnungsergebnis(true, false, id, liste.epoche.load());
    // The change is made on a copy, so a refused or unsaved switch leaves liste.datei untouched.
    Datei kopie = liste.datei;
    // The index comes from the iterator into the original vector; the copy has the same order, so
    // it names the same entry.
    Eintrag& e = kopie.ordner[static_cast<std::size_t>(it - ordner.begin())];
    if (e.art == Eintragsart::lokal) {
      auto z = eintrag_zustand(e);
      if (z.zustand == Zustand::nicht_gefunden) return ablehnen(abgelehnt(Zustand::nicht_gefunden));
      if (z.zustand == Zustand::mehrdeutig) return ablehnen(abgelehnt(Zustand::mehrdeutig));
      if (lokal_ueberlappt(e, konto)) return ablehnen(abgelehnt(Zustand::ist_konto));
    }
    kopie.aktiv = id;
    // Only after a successful save does the copy replace the list in memory.
    if (auto r = liste_speichern(liste, kopie); !r) return ablehnen(meldung_speichern(r.fehler()));
    liste.datei = std::move(kopie);
    // fetch_add returns the old value, so adding 1 gives the new epoch: with an epoch of 4, the
    // stored value becomes 5 and 5 is reported.
    neue_epoche = liste.epoche.fetch_add(1) + 1;
    liste.gewechselt.store(true);
  }
  // Reached only on an actual switch, and after both mutexes are released.
  beobachter_stoppen(k.beobachter);
  return oeffnungsergebnis(true, true, id, neue_epoche);
}

// No id means the active root, KONTO_ID means the checked account root, and any other id means a
// local list entry in state da. The initial failure value is replaced in every branch. The result
// is made canonical, and when that fails, the errno text is reported.
Ergebnis<std::string> zeigen_ordner(Kontext& k, const std::optional<std::string>& id) {
  Ergebnis<std::string> ordner = fehlschlag("");
  if (!id) {
    ordner = aktive_wurzel(k);
  } else if (*id == KONTO_ID) {
    ordner = konto_wurzel_geprueft(k);
  } else {
    Liste& liste = k.liste;
    std::lock_guard sperre(liste.mutex);
    auto& eintraege = liste.datei.ordner;
    // Only local entries match, so a non-local entry with this id counts as not in the list.
    auto it = std::find_if(eintraege.begin(), eintraege.end(),
                           [&](const Eintrag& e) { return e.id == *id && e.art == Eintragsart::lokal; });
    if (it == eintraege.end()) return fehlschlag("Diesen Kelbo-Ordner gibt es in der Liste nicht");
    auto z = eintrag_zustand(*it);
    // The state check may have updated the entry, which is then saved on the side before the state
    // is judged.
    if (z.geaendert) liste_nebenbei_speichern(liste);
    if (z.zustand != Zustand::da) return fehlschlag(nicht_erreichbar_text(*it));
    ordner = lokal_wurzel(*it);
  }
  if (!ordner) return ordner;
  auto kanon = kanonisch(*ordner);
  if (!kanon) return fehlschlag(systemfehler(errno));
  return *kanon;
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_liste(Kontext& k, Aufruf) {
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k] { return listenstand(k); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

// The arguments are checked before the lock is awaited, so a malformed call never waits for
// Sperre.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_oeffnen(Kontext& k, Aufruf a) {
  auto args = eintrag_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto sperre = co_await k.sperre.exklusiv();
  // args lives in the coroutine frame, which stays alive until the awaited work returns, so the
  // by-reference capture stays valid.
  auto arbeit = [&k, &args] { return oeffnen(k, args->id); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

// The result of aus_liste, a Listenergebnis, is turned into the answer by als_antwort.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aus_liste(Kontext& k, Aufruf a) {
  auto args = eintrag_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &args] { return aus_liste(k.liste, args->id); };
  co_return als_antwort(co_await laufzeit::blockierend(std::move(arbeit)));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_umbenennen(Kontext& k, Aufruf a) {
  auto args = umbenenn_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &args] { return umbenennen(k.liste, args->id, args->name); };
  co_return als_antwort(co_await laufzeit::blockierend(std::move(arbeit)));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_merken(Kontext& k, Aufruf a) {
  auto args = merk_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &args] { return merken(k.liste, args->id, *args->zusatz); };
  co_return als_antwort(co_await laufzeit::blockierend(std::move(arbeit)));
}

// The answer is null on success, or the failure from resolving the folder or from the system's
// reveal service.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_zeigen(Kontext& k, Aufruf a) {
  auto args = zeig_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &args]() -> Ergebnis<Antwort> {
    auto ordner = zeigen_ordner(k, args->id);
    if (!ordner) return std::move(ordner).fehler_nehmen();
    if (auto r = k.dienste.zeigen(*ordner); !r) return std::move(r).fehler_nehmen();
    return Json(nullptr);
  };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

}  // namespace kelbo

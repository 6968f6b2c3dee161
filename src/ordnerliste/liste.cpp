/*
 * Keeps the folder list. liste_normalisieren repairs what was read. liste_aendern applies one
 * change to a copy, saves it, and only then swaps it into memory. The state and view functions
 * test each local entry on disk and follow a moved folder by its marker. The Liste's `schreiber`
 * lock is taken before `mutex`; readers hold only `mutex`, may relocate entries in place, and
 * leave saving them to liste_nebenbei_speichern. The account entry with id KONTO_ID heads every
 * repaired list and has no pfad.
 */
#include "ordnerliste/liste.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "grund/deskriptor.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/namen.hpp"
#include "grund/ordnerpfad.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"

namespace kelbo {

using nlohmann::json;

namespace {

// The most directory entries, dot entries included, that one relocation search reads from the
// parent folder.
constexpr std::size_t SUCHE_HOECHSTENS = 2000;

bool absolut(const std::optional<std::string>& pfad) { return pfad && !pfad->empty() && pfad->front() == '/'; }

// A value that the reader cut at the depth limit is still deep enough to be too large.
static_assert(2 * (JSON_TIEFE_HOECHSTENS - 3) > ZUSATZ_HOECHSTENS);

}  // namespace

Repariert liste_normalisieren(Datei gelesen, std::uint64_t jetzt) {
  // A copy of the input decides `geaendert` at the end, after every repair has been made.
  const Datei alt = gelesen;
  std::vector<Eintrag> behalten;
  std::set<std::string> gesehen;
  for (auto& e : gelesen.ordner) {
    bool konto = e.id == KONTO_ID;
    if (!konto && !kennung_pruefen(e.id)) continue;
    // The id is claimed before the path test. So of several entries sharing an id, only the first
    // can survive, even when that first one is then dropped for its path.
    if (!gesehen.insert(e.id).second) continue;
    if (konto) {
      e.art = Eintragsart::konto;
      // The account entry keeps no pfad; where its folder is needed, callers pass it in as
      // konto_ordner.
      e.pfad.reset();
      if (e.name) e.name = name_normalisieren(*e.name);
    } else {
      if (!absolut(e.pfad)) continue;
      e.art = Eintragsart::lokal;
      std::optional<std::string> name;
      if (e.name) name = name_normalisieren(*e.name);
      // A local name falls back to one taken from the path, and then to "Kelbo-Ordner".
      if (!name) name = name_aus_pfad(*e.pfad);
      e.name = name.value_or("Kelbo-Ordner");
    }
    if (!e.zusatz.is_object()) e.zusatz = json::object();
    // With the strict handler, a value that cannot be encoded gives no size and is emptied just
    // like one over ZUSATZ_HOECHSTENS.
    auto groesse = json_kompakt_groesse(e.zusatz, ZUSATZ_HOECHSTENS, json::error_handler_t::strict);
    if (!groesse || *groesse > ZUSATZ_HOECHSTENS) e.zusatz = json::object();
    behalten.push_back(std::move(e));
  }
  auto konto = std::find_if(behalten.begin(), behalten.end(), [](const Eintrag& e) { return e.id == KONTO_ID; });
  if (konto == behalten.end()) {
    Eintrag neu;
    neu.id = KONTO_ID;
    neu.art = Eintragsart::konto;
    neu.angelegt = jetzt;
    behalten.insert(behalten.begin(), std::move(neu));
  } else if (konto != behalten.begin()) {
    // The rotation moves the account entry to the front and keeps the others in their order.
    std::rotate(behalten.begin(), konto, konto + 1);
  }
  // Truncation keeps the first 64 entries, so the account entry at the front always stays.
  if (behalten.size() > LISTE_HOECHSTENS) behalten.resize(LISTE_HOECHSTENS);

  Datei neu;
  neu.v = 1;
  neu.ordner = std::move(behalten);
  bool aktiv_da = std::any_of(neu.ordner.begin(), neu.ordner.end(),
                              [&](const Eintrag& e) { return e.id == gelesen.aktiv; });
  // An open id that no kept entry carries falls back to the account entry.
  neu.aktiv = aktiv_da ? gelesen.aktiv : KONTO_ID;
  bool geaendert = !(neu == alt);
  return {std::move(neu), geaendert};
}

Ergebnis<void> liste_speichern(const Liste& liste, const Datei& datei) {
  if (!liste.pfad) return fehlschlag("Kein Ort für die Liste der Kelbo-Ordner");
  return datei_schreiben(*liste.pfad, datei);
}

JsonGeordnet listenergebnis_json(const Listenergebnis& e) {
  JsonGeordnet j = JsonGeordnet::object();
  j["ok"] = e.ok;
  if (e.fehler) j["fehler"] = meldung_json(*e.fehler);
  return j;
}

Meldung meldung_unbekannt() {
  return meldung_neu("unbekannt", "Diesen Kelbo-Ordner gibt es in der Liste nicht.", "This Kelbo folder is not in the list.");
}

Meldung meldung_speichern(const std::string& fehlertext) {
  return meldung_neu("speichern", einsetzen("Die Liste ließ sich nicht speichern: {}", {fehlertext}),
                     einsetzen("The list could not be saved: {}", {fehlertext}));
}

void liste_nebenbei_speichern(Liste& liste) {
  // If a change is being written, this save is skipped, since that change replaces both file and
  // memory anyway. The save's result is dropped.
  std::unique_lock schreiber(liste.schreiber, std::try_to_lock);
  if (schreiber.owns_lock()) (void)liste_speichern(liste, liste.datei);
}

Listenergebnis liste_aendern(Liste& liste, std::string_view id, const Listenaenderung& aenderung) {
  // Readers go on with the list as it was while the copy is written; only the writer lock is
  // held across the sync.
  std::lock_guard schreiber(liste.schreiber);
  Datei kopie;
  std::size_t stelle;
  {
    std::lock_guard sperre(liste.mutex);
    auto& ordner = liste.datei.ordner;
    // Finding the entry and copying the list happen under `mutex`, but the change itself runs
    // without it.
    auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == id; });
    if (it == ordner.end()) return {false, meldung_unbekannt()};
    kopie = liste.datei;
    stelle = static_cast<std::size_t>(it - ordner.begin());
  }
  // A refusal or a failed save returns before memory is touched, so memory and file stay as they
  // were.
  if (auto abgelehnt = aenderung(kopie, stelle)) return {false, std::move(*abgelehnt)};
  if (auto r = liste_speichern(liste, kopie); !r) return {false, meldung_speichern(r.fehler())};
  std::lock_guard sperre(liste.mutex);
  // Memory takes the copy only after the save, and the writer lock still keeps other changes out
  // meanwhile.
  liste.datei = std::move(kopie);
  return {true, std::nullopt};
}

std::string_view zustand_text(Zustand z) {
  switch (z) {
    case Zustand::da: return "da";
    case Zustand::nicht_gefunden: return "nicht_gefunden";
    case Zustand::mehrdeutig: return "mehrdeutig";
    case Zustand::ist_konto: return "ist_konto";
  }
  // Reached only for a value outside the four enumerators.
  return "da";
}

std::string nicht_erreichbar_text(const Eintrag& e) {
  return einsetzen("Der Kelbo-Ordner „{}“ ist nicht erreichbar: {}", {e.name.value_or(""), e.pfad.value_or("")});
}

Ergebnis<std::string> lokal_wurzel(const Eintrag& e) {
  // The checks run in order: a local entry, an absolute pfad, an existing folder, then the
  // marker's id.
  if (e.art != Eintragsart::lokal || !absolut(e.pfad) || !ist_ordner(*e.pfad)) return fehlschlag(nicht_erreichbar_text(e));
  if (marke_kennung(*e.pfad) != e.id)
    return fehlschlag(nicht_erreichbar_text(e) + " (Kelbos Marke fehlt oder gehört einem anderen Ordner)");
  // realpath allocates its result with malloc, and the unique_ptr frees it with std::free.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(e.pfad->c_str(), nullptr), &std::free);
  if (!r) return fehlschlag(systemfehler(errno));
  return std::string(r.get());
}

Zustandsergebnis eintrag_zustand(Eintrag& e) {
  if (e.art != Eintragsart::lokal) return {Zustand::da, false};
  // A reachable entry stays where it is; only an unreachable one is searched for beside its old
  // place.
  if (lokal_wurzel(e)) return {Zustand::da, false};
  auto eltern = elternordner(e.pfad.value_or(""));
  if (!eltern) return {Zustand::nicht_gefunden, false};
  auto dir = Verzeichnis::oeffnen(eltern->c_str());
  if (!dir) return {Zustand::nicht_gefunden, false};
  std::vector<std::string> treffer;
  std::size_t gesehen = 0;
  while (gesehen < SUCHE_HOECHSTENS) {
    const dirent* d = dir.naechster();
    if (!d) break;
    std::string_view name = d->d_name;
    ++gesehen;
    // Skips ".", ".." and hidden entries alike.
    if (name.front() == '.') continue;
    // Under the root the parent is "/", and this avoids building "//name".
    std::string pfad = (*eltern == "/" ? "" : *eltern) + "/" + std::string(name);
    bool ordner;
    if (d->d_type != DT_UNKNOWN) {
      ordner = d->d_type == DT_DIR;
    } else {
      struct stat st;
      // lstat does not follow links, so a link to a folder is not taken as a folder. Entries that
      // vanish meanwhile are skipped.
      if (::lstat(pfad.c_str(), &st) != 0) continue;
      ordner = S_ISDIR(st.st_mode);
    }
    if (!ordner) continue;
    if (marke_kennung(pfad) == e.id) treffer.push_back(std::move(pfad));
  }
  // A listing that broke off cannot tell that a match is the only one.
  if (treffer.empty() || dir.fehler()) return {Zustand::nicht_gefunden, false};
  // When two folders carry the same id, the entry stays unchanged and is reported as mehrdeutig.
  if (treffer.size() > 1) return {Zustand::mehrdeutig, false};
  auto k = kanonisch(treffer.front());
  if (!k) return {Zustand::nicht_gefunden, false};
  // Example: an entry for /home/u/Notizen whose folder was renamed to /home/u/Notizen-2 is found
  // in /home/u and now points there. The caller must save the changed entry.
  e.pfad = utf8_text(*k);
  return {Zustand::da, true};
}

JsonGeordnet ansicht_json(const Eintragsansicht& a) {
  // A zusatz that is not an object is shown as an empty one, and keys are sorted.
  return json_objekt({{"id", a.id},
                      {"art", a.art},
                      {"name", utf8_text(a.name)},
                      {"ort", utf8_text(a.ort)},
                      {"erreichbar", a.erreichbar},
                      {"zustand", std::string(zustand_text(a.zustand))},
                      {"wolke", json_oder_null(a.wolke)},
                      {"angelegt", a.angelegt},
                      {"zusatz", json_sortiert(a.zusatz.is_object() ? a.zusatz : json::object())}});
}

Ansichtsergebnis eintrag_ansicht(Eintrag& e, const std::string& konto_ordner, bool konto_erreichbar,
                                 const std::optional<std::string>& heim) {
  Ansichtsergebnis r;
  auto& a = r.ansicht;
  if (e.art == Eintragsart::lokal) {
    auto z = eintrag_zustand(e);
    r.geaendert = z.geaendert;
    a.zustand = z.zustand;
    std::optional<std::string> konto;
    // An empty konto_ordner means there is no account folder, and then nothing overlaps.
    if (!konto_ordner.empty()) konto = konto_ordner;
    // A reachable local folder that overlaps the account's folder is shown as ist_konto, so it
    // also counts as not reachable.
    if (a.zustand == Zustand::da && lokal_ueberlappt(e, konto))
      a.zustand = Zustand::ist_konto;
    a.erreichbar = a.zustand == Zustand::da;
    if (a.erreichbar) a.wolke = wolke_erkennen(e.pfad.value_or(""), heim);
    a.name = e.name.value_or("");
    a.ort = e.pfad.value_or("");
  } else {
    a.erreichbar = konto_erreichbar;
    a.zustand = konto_erreichbar ? Zustand::da : Zustand::nicht_gefunden;
    a.wolke = wolke_erkennen(konto_ordner, heim);
    // The account entry's own name wins. Otherwise a name is taken from the account folder's path,
    // and failing that, "Kelbo" is used.
    if (e.name)
      a.name = *e.name;
    else
      a.name = name_aus_pfad(konto_ordner).value_or("Kelbo");
    a.ort = konto_ordner;
  }
  a.id = e.id;
  a.art = eintragsart_text(e.art);
  a.angelegt = e.angelegt;
  a.zusatz = e.zusatz;
  return r;
}

bool lokal_ueberlappt(const Eintrag& e, const std::optional<std::string>& konto_ordner) {
  if (!konto_ordner || konto_ordner->empty() || !e.pfad || e.art != Eintragsart::lokal) return false;
  std::string a = kanonisch_oder_roh(*e.pfad), b = kanonisch_oder_roh(*konto_ordner);
  // Overlap counts in either direction: equal paths, or one folder inside the other. Paths that
  // cannot be canonicalised are compared as written.
  return ordner_gleich_oder_darin(a, b) || ordner_gleich_oder_darin(b, a);
}

std::vector<Vergleichsordner> listenordner(const Datei& d, std::string_view ohne_id) {
  std::vector<Vergleichsordner> aus;
  for (const auto& e : d.ordner)
    if (e.art == Eintragsart::lokal && e.id != ohne_id && e.pfad && lokal_wurzel(e)) aus.push_back({*e.pfad, false});
  return aus;
}

std::vector<std::string> lokale_ordner(const Liste& liste) {
  // Unlike listenordner, this takes `mutex` itself.
  std::lock_guard sperre(liste.mutex);
  std::vector<std::string> aus;
  for (const auto& e : liste.datei.ordner)
    if (e.art == Eintragsart::lokal && e.pfad) aus.push_back(*e.pfad);
  return aus;
}

Meldung meldung_lokal_offen() {
  return meldung_neu(
      "lokal_offen",
      "Gerade ist ein Kelbo-Ordner nur auf diesem Gerät offen — öffne zuerst den Ordner deines Kontos.",
      "A Kelbo folder that lives only on this device is open — open your account's folder first.");
}

std::optional<Meldung> lokal_offen_pruefen(const Liste& liste) {
  std::lock_guard g(liste.mutex);
  for (const auto& e : liste.datei.ordner)
    if (e.id == liste.datei.aktiv) {
      if (e.art == Eintragsart::lokal) return meldung_lokal_offen();
      break;
    }
  return std::nullopt;
}

}  // namespace kelbo

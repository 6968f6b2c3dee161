/*
 * Adds folders to the list and re-locates a moved one. Each command checks its arguments, then
 * shows the system folder dialog on a blocking worker without holding `Sperre`. After that it
 * takes `Sperre` shared and works under the list mutex, editing a copy that replaces `liste.datei`
 * only once it was saved. New ids come from a keyed SipHash-1-3 over time, process id and a
 * counter, written as "o" plus ten base-36 digits. Results are JSON: abgebrochen, a rejection
 * message, or the entry's view.
 */
#include "ordnerliste/hinzufuegen.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "rahmen/kern/dienste.hpp"
#include "befehle/kontext.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordnerliste/listenbefehle.hpp"
#include "ordnerliste/liste.hpp"
#include "grund/namen.hpp"
#include "ordner/ordnername.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {

namespace {

// SipHash with one compression and three finalisation rounds, 64-bit output.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL), v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Bytes are packed little-endian into rest_, and each eighth byte compresses one block. After 28
  // bytes, three blocks are done and rest_ holds the last four.
  void schreiben(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      rest_ |= static_cast<std::uint64_t>(p[i]) << (8 * (laenge_ % 8));
      ++laenge_;
      if (laenge_ % 8 == 0) {
        block(rest_);
        rest_ = 0;
      }
    }
  }

  std::uint64_t ende() {
    // The last block carries the leftover bytes plus the low byte of the total length in its top
    // byte; for 28 bytes, that top byte is 28. Call ende once only, because it changes the state.
    std::uint64_t b = rest_ | (static_cast<std::uint64_t>(laenge_ & 0xff) << 56);
    block(b);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) runde();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // Only called with 13, 16, 17, 21 and 32, so neither shift reaches 64.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void runde() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    runde();
    v0_ ^= m;
  }
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t rest_ = 0;
  std::uint64_t laenge_ = 0;
};

// Shared by all threads, so two ids drawn in the same nanosecond by one process still hash
// different input.
std::atomic<std::uint64_t> kennung_zaehler{0};

template <class T>
void klein_endian(SipHash13& h, T wert, std::size_t bytes) {
  // The buffer caps `bytes` at 16, and bytes beyond sizeof(T) stay zero.
  std::uint8_t b[16] = {};
  for (std::size_t i = 0; i < bytes && i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(wert >> (8 * i));
  h.schreiben(b, bytes);
}

std::string kennung_ziehen() {
  // Each thread draws its key from random_device once, using two 32-bit draws per word. It bumps
  // the first word on every call, so no two calls in a thread share a key.
  thread_local std::uint64_t schluessel[2] = {0, 0};
  thread_local bool gezogen = false;
  if (!gezogen) {
    std::random_device zufall;
    for (auto& s : schluessel) s = (static_cast<std::uint64_t>(zufall()) << 32) ^ zufall();
    gezogen = true;
  }
  SipHash13 h(schluessel[0], schluessel[1]);
  ++schluessel[0];
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The time as 128 bits, little-endian; nanoseconds since 1970 fit the low 64 bits.
  klein_endian(h, ns < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ns), 8);
  klein_endian(h, std::uint64_t{0}, 8);
  // The hashed input is 28 bytes: 16 of time, 4 of process id and 8 of counter.
  klein_endian(h, static_cast<std::uint32_t>(::getpid()), 4);
  klein_endian(h, kennung_zaehler.fetch_add(1), 8);
  std::uint64_t wert = h.ende();
  static const char ziffern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id = "o";
  // Ten base-36 digits, lowest first, use the hash modulo 36^10 (about 3.7e15). The id is always
  // 11 characters: "o" followed by ten of 0-9a-z.
  for (int i = 0; i < 10; ++i) {
    id += ziffern[wert % 36];
    wert /= 36;
  }
  return id;
}

// Maps a short code to a two-language message. "anlegen" and "marke" both report as schreibschutz
// with the system text filled in. Any code not listed, such as "andere_marke", falls through to
// the last message.
Meldung abgelehnt(std::string_view code, const std::string& detail = {}) {
  if (code == "voll")
    return meldung_neu("voll", "Die Liste ist voll — nimm einen Ordner heraus, bevor du einen hinzufügst.",
                       "The list is full — remove a folder before adding one.");
  if (code == "anlegen")
    return meldung_neu("schreibschutz", einsetzen("Der Ordner ließ sich nicht anlegen: {}", {detail}),
                       einsetzen("The folder could not be created: {}", {detail}));
  if (code == "marke")
    return meldung_neu("schreibschutz", einsetzen("Die Marke ließ sich nicht schreiben: {}", {detail}),
                       einsetzen("The marker could not be written: {}", {detail}));
  if (code == "fehlt") return meldung_neu("fehlt", "Diesen Ordner gibt es nicht.", "This folder does not exist.");
  return meldung_neu("andere_marke",
                     "Das ist nicht dieser Kelbo-Ordner (seine Marke fehlt oder gehört einem anderen Ordner).",
                     "That is not this Kelbo folder (its marker is missing or belongs to another folder).");
}

Json abgebrochen_ergebnis() {
  Json j = Json::object();
  j["abgebrochen"] = true;
  return j;
}

Json abgelehnt_ergebnis(const Meldung& m) {
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["abgelehnt"] = meldung_json(m);
  return j;
}

bool ist_ordner(const std::string& p) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> dokumente(const Kontext& k) { return benutzerordner("DOCUMENTS", k.verzeichnisse.heim); }

// Runs on a blocking worker; a value holding no path means the dialog was cancelled.
Ergebnis<std::optional<std::string>> dialog_ausfuehren(Systemdienste* dienste, OrdnerAnfrage anfrage) {
  return dienste->ordner_dialog(anfrage);
}

}  // namespace

std::string kennung_neu(const Datei& liste) {
  // Draws until the id is not in the list; a collision only happens by chance.
  for (;;) {
    std::string id = kennung_ziehen();
    bool vergeben = std::any_of(liste.ordner.begin(), liste.ordner.end(), [&](const Eintrag& e) { return e.id == id; });
    if (!vergeben) return id;
  }
}

laufzeit::Aufgabe<Ergebnis<std::optional<std::string>>> ordner_dialog(Kontext& k, std::string titel,
                                                                     std::optional<std::string> start) {
  OrdnerAnfrage anfrage;
  anfrage.titel = std::move(titel);
  // A start that is not an existing folder is dropped, which leaves anfrage.ordner unset.
  if (start && ist_ordner(*start)) anfrage.ordner = *start;
  Systemdienste* dienste = &k.dienste;
  // Named before the co_await: GCC 12 would destroy a closure made inside it twice.
  auto arbeit = [dienste, anfrage] { return dialog_ausfuehren(dienste, anfrage); };
  auto gewaehlt = co_await laufzeit::blockierend(std::move(arbeit));
  co_return gewaehlt;
}

Json hinzufuegen_nach_wahl(Kontext& k, const std::string& weg, const std::string& name, const std::string& gewaehlt) {
  const Kontoort konto = konto_ort(k);
  Pruefkontext kontext = pruef_kontext(k);
  kontext.aktuell.reset();
  // The account's folder and the default folder join the folders the checks compare the choice
  // against.
  if (konto.pfad) kontext.listen_ordner.push_back({*konto.pfad, true});
  if (auto vorgabe = vorgabe_pfad(k.verzeichnisse)) kontext.listen_ordner.push_back({*vorgabe, true});
  const std::optional<std::string>& heim = k.verzeichnisse.heim;
  const std::uint64_t jetzt = jetzt_ms();
  Liste& liste = k.liste;
  {
    std::lock_guard sperre(liste.mutex);
    // The limit is checked here so a full list refuses before any disk work. It is checked again
    // below because the list may grow while the mutex is released.
    if (liste.datei.ordner.size() >= LISTE_HOECHSTENS) return abgelehnt_ergebnis(abgelehnt("voll"));
  }

  std::string pfad;
  std::optional<std::string> marken_id;
  std::optional<std::string> wolke;
  Befund befund;
  if (weg == "vorhanden") {
    // For an existing folder, the check yields the canonical path and a Befund, and the folder's
    // marker may name an entry id.
    auto geprueft = ordner_pruefen(gewaehlt, kontext);
    if (auto* m = std::get_if<Meldung>(&geprueft)) return abgelehnt_ergebnis(*m);
    befund = std::get<Befund>(geprueft);
    pfad = befund.pfad;
    wolke = wolke_erkennen(pfad, heim);
    marken_id = marke_kennung(pfad);
  } else {
    auto ordnername = ordnername_pruefen(name);
    if (auto* m = std::get_if<Meldung>(&ordnername)) return abgelehnt_ergebnis(*m);
    auto ort = ort_pruefen(gewaehlt, std::get<std::string>(ordnername), kontext);
    if (auto* m = std::get_if<Meldung>(&ort)) return abgelehnt_ergebnis(*m);
    const std::string& neu = std::get<std::string>(ort);
    // mkdir fails if anything of that name already exists, so a new folder is never an existing
    // one. Mode 0777 is reduced by the umask.
    if (::mkdir(neu.c_str(), 0777) != 0) return abgelehnt_ergebnis(abgelehnt("anlegen", systemfehler(errno)));
    wolke = wolke_erkennen(neu, heim);
    pfad = kanonisch_oder_roh(neu);
  }

  // The mutex is held from here to the end, across marker writes and saves.
  std::lock_guard sperre(liste.mutex);
  bool wieder = false;
  std::optional<std::string> id;
  std::size_t stelle = 0;
  // There are three marker cases. An id not in the list is reused for a new entry, with wieder
  // set. An entry whose lokal_wurzel gives nothing is re-attached to this path, with wieder set
  // and no new entry. An entry that still resolves leaves wieder false, so this folder gets a
  // fresh id.
  if (marken_id) {
    auto& ordner = liste.datei.ordner;
    auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == *marken_id; });
    if (it == ordner.end()) {
      id = marken_id;
      wieder = true;
    } else if (!lokal_wurzel(*it)) {
      // The entry's folder is gone and this is it: re-attach the entry here.
      stelle = static_cast<std::size_t>(it - ordner.begin());
      // The marker is written before the list is saved. liste.datei changes only after the save
      // succeeds, so a failed save leaves memory as it was.
      Datei kopie = liste.datei;
      kopie.ordner[stelle].pfad = utf8_text(pfad);
      if (auto r = marke_liste_schreiben(pfad, *marken_id); !r) return abgelehnt_ergebnis(abgelehnt("marke", r.fehler()));
      if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
      liste.datei = std::move(kopie);
      wieder = true;
    }
    // else: a copy of a list folder that is still in place gets an id of its own
  }
  // True for a new folder, for an unknown marker id, or for a copy of a folder still in the list;
  // false only after a re-attach.
  if (!wieder || id) {
    if (liste.datei.ordner.size() >= LISTE_HOECHSTENS) return abgelehnt_ergebnis(abgelehnt("voll"));
    Eintrag neu;
    neu.id = id ? *id : kennung_neu(liste.datei);
    neu.art = "lokal";
    neu.name = name_aus_pfad(pfad).value_or("Kelbo-Ordner");
    neu.pfad = utf8_text(pfad);
    neu.angelegt = jetzt;
    if (auto r = marke_liste_schreiben(pfad, neu.id); !r) return abgelehnt_ergebnis(abgelehnt("marke", r.fehler()));
    Datei kopie = liste.datei;
    kopie.ordner.push_back(std::move(neu));
    if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
    liste.datei = std::move(kopie);
    stelle = liste.datei.ordner.size() - 1;
  }

  // Building the view may change the entry; that change is saved, and a failed save is ignored.
  auto ansicht = eintrag_ansicht(liste.datei.ordner[stelle], konto.pfad.value_or(""), konto.erreichbar, heim);
  if (ansicht.geaendert) (void)liste_speichern(liste, liste.datei);
  Json b = Json::object();
  // For a new folder, befund is default-constructed, so these fields hold its defaults.
  b["dateien"] = befund.dateien;
  b["ordner"] = befund.ordner;
  b["gekuerzt"] = befund.gekuerzt;
  b["obsidian"] = befund.obsidian;
  b["kelbo"] = befund.kelbo;
  b["wieder"] = wieder;
  b["wolke"] = wolke ? Json(*wolke) : Json(nullptr);
  b["ausgelagert"] = 0;
  b["ausgelagert_bytes"] = 0;
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["eintrag"] = ansicht_json(ansicht.ansicht);
  j["befund"] = std::move(b);
  return j;
}

Json suchen_nach_wahl(Kontext& k, const std::string& id, const std::string& gewaehlt) {
  const Kontoort konto = konto_ort(k);
  const std::optional<std::string>& heim = k.verzeichnisse.heim;
  auto kanon = kanonisch(gewaehlt);
  // The choice must canonicalise and be a directory, otherwise the answer is "fehlt".
  if (!kanon || !ist_ordner(*kanon)) return abgelehnt_ergebnis(abgelehnt("fehlt"));
  Liste& liste = k.liste;
  std::lock_guard sperre(liste.mutex);
  auto& ordner = liste.datei.ordner;
  auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == id && e.art == "lokal"; });
  if (it == ordner.end()) return abgelehnt_ergebnis(meldung_unbekannt());
  // The folder's marker must carry exactly this entry's id, so a different Kelbo folder cannot
  // take the entry's place.
  if (marke_kennung(*kanon) != id) return abgelehnt_ergebnis(abgelehnt("andere_marke"));
  // The new place must not overlap the account's folder, nor the folders listenordner returns for
  // the list and this id.
  std::vector<Vergleichsordner> andere;
  if (konto.pfad) andere.push_back({*konto.pfad, true});
  for (auto& o : listenordner(liste.datei, id)) andere.push_back(std::move(o));
  if (auto m = ueberlappung_pruefen(*kanon, andere)) return abgelehnt_ergebnis(*m);
  const std::size_t stelle = static_cast<std::size_t>(it - ordner.begin());
  Datei kopie = liste.datei;
  kopie.ordner[stelle].pfad = utf8_text(*kanon);
  // Uses the same copy, save, swap order as adding: memory changes only after the save succeeds.
  if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
  liste.datei = std::move(kopie);
  auto ansicht = eintrag_ansicht(liste.datei.ordner[stelle], konto.pfad.value_or(""), konto.erreichbar, heim);
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["eintrag"] = ansicht_json(ansicht.ansicht);
  return j;
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_hinzufuegen(Kontext& k, Aufruf a) {
  auto weg = arg_text(a, "weg");
  if (!weg) co_return std::move(weg).fehler_nehmen();
  auto name_arg = arg_text_opt(a, "name");
  if (!name_arg) co_return std::move(name_arg).fehler_nehmen();
  const std::string name = name_arg->value_or("");
  std::string titel;
  if (*weg == "vorhanden") {
    titel = "Vorhandenen Ordner als Kelbo-Ordner öffnen";
  } else if (*weg == "neu") {
    // A bad name for "neu" is rejected before the dialog opens, and it is checked again after the
    // choice.
    auto geprueft = ordnername_pruefen(name);
    if (auto* m = std::get_if<Meldung>(&geprueft)) co_return Antwort(abgelehnt_ergebnis(*m));
    titel = "Ort für den neuen Kelbo-Ordner wählen";
  } else {
    co_return fehlschlag("weg: „neu“ oder „vorhanden“");
  }
  // The dialog starts in the user's documents folder when benutzerordner finds one.
  auto dialog = ordner_dialog(k, titel, dokumente(k));
  auto gewaehlt = co_await std::move(dialog);
  if (!gewaehlt) co_return std::move(gewaehlt).fehler_nehmen();
  if (!*gewaehlt) co_return Antwort(abgebrochen_ergebnis());
  // `Sperre` is taken only after the choice, so it is not held while the dialog waits on the user.
  auto sperre = co_await k.sperre.geteilt();
  co_return Antwort(hinzufuegen_nach_wahl(k, *weg, name, **gewaehlt));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_suchen(Kontext& k, Aufruf a) {
  auto id = arg_text(a, "id");
  if (!id) co_return std::move(id).fehler_nehmen();
  std::optional<std::string> start;
  {
    std::lock_guard sperre(k.liste.mutex);
    // The first entry with this id and a stored path decides the start: its parent folder, if that
    // still exists. For example, "/a/b/Notes" gives "/a/b" and "/Notes" gives "/".
    for (const auto& e : k.liste.datei.ordner) {
      if (e.id != *id || !e.pfad) continue;
      auto schnitt = e.pfad->rfind('/');
      if (schnitt != std::string::npos) {
        std::string eltern = schnitt == 0 ? "/" : e.pfad->substr(0, schnitt);
        if (ist_ordner(eltern)) start = eltern;
      }
      break;
    }
  }
  // Without such a parent, the dialog falls back to the documents folder, as when adding.
  if (!start) start = dokumente(k);
  auto dialog = ordner_dialog(k, "Kelbo-Ordner suchen", start);
  auto gewaehlt = co_await std::move(dialog);
  if (!gewaehlt) co_return std::move(gewaehlt).fehler_nehmen();
  if (!*gewaehlt) co_return Antwort(abgebrochen_ergebnis());
  auto sperre = co_await k.sperre.geteilt();
  co_return Antwort(suchen_nach_wahl(k, *id, **gewaehlt));
}

}  // namespace kelbo

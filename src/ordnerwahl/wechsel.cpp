/*
 * Builds the JSON answers for a folder choice, stores the pending choice under its mutex, and
 * drops left folders from a list. It also numbers notes and sends an old folder holding nothing
 * but its mark to the trash. wahl_nach_name first checks whether the place plus name is the
 * current folder. If so, it stores a choice that keeps that folder and reports its counted
 * content. Otherwise it checks the place, then either rejects with a message or stores a choice to
 * create the new folder. Each answer carries a fresh token and the old path.
 */
#include "ordnerwahl/wechsel.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "grund/atomar.hpp"
#include "grund/deskriptor.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "ordner/papierkorb.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/wahl.hpp"

namespace kelbo {

JsonGeordnet wahl_alt_json(const std::optional<std::string>& alt) {
  return alt ? JsonGeordnet(utf8_text(*alt)) : JsonGeordnet(nullptr);
}

JsonGeordnet wahl_abgelehnt(const Meldung& m, const JsonGeordnet& alt) {
  JsonGeordnet j = JsonGeordnet::object();
  j["abgebrochen"] = false;
  j["abgelehnt"] = meldung_json(m);
  j["alt"] = alt;
  return j;
}

JsonGeordnet wahl_mit_befund(const std::string& token, const Befund& b, const JsonGeordnet& alt) {
  JsonGeordnet j = JsonGeordnet::object();
  j["abgebrochen"] = false;
  j["token"] = token;
  j["befund"] = befund_json(b);
  // Only Befundart::inhalt asks to confirm taking over content; every other kind asks to confirm a
  // move.
  j["bestaetigung"] = b.art == Befundart::inhalt ? "uebernahme" : "umzug";
  j["alt"] = alt;
  return j;
}

void vorauswahl_setzen(Wahl& wahl, Vorauswahl v) {
  std::lock_guard g(wahl.vorauswahl_mutex);
  wahl.vorauswahl = std::move(v);
}

void verlassen_bereinigen(std::vector<Verlassen>& verlassen, const std::string& ordner) {
  const std::string form = vergleichsform(ordner);
  // Paths are matched by their vergleichsform, so an entry spelled differently but with the same
  // form is removed too.
  std::erase_if(verlassen, [&](const Verlassen& v) { return vergleichsform(v.pfad) == form; });
}

std::uint64_t vermerk_nr(const std::vector<Vermerk>& vermerke, std::uint64_t jetzt) {
  std::uint64_t groesste = 0;
  for (const auto& v : vermerke) groesste = std::max(groesste, v.nr);
  // The number is above every existing one and never below `jetzt`: with numbers 5 and 9, jetzt 3
  // gives 10, jetzt 20 gives 20.
  return std::max(jetzt, groesste + 1);
}

Ergebnis<bool> alten_ordner_entsorgen(const std::string& alt) {
  struct stat st {};
  if (::lstat(alt.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto marke = marke_lesen(alt);
  // A missing or unreadable mark, or one not marked as created, leaves the folder alone and gives
  // false.
  if (!marke || !marke->angelegt) return false;
  auto d = Verzeichnis::oeffnen(alt.c_str());
  if (!d) return false;
  bool nur_marke = true;
  while (const dirent* e = d.naechster()) {
    if (std::string_view(e->d_name) == MARKE_DATEINAME) {
      struct stat ms {};
      // The mark name counts only as a regular file; a link or folder with that name keeps the
      // folder.
      if (::fstatat(d.fd(), e->d_name, &ms, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ms.st_mode)) continue;
    }
    nur_marke = false;
    break;
  }
  // A listing that broke off also gives false, so a folder whose rest was never read is not
  // trashed.
  if (!nur_marke || d.fehler() != 0) return false;
  if (auto r = papierkorb(alt); !r) return std::move(r).fehler_nehmen();
  return true;
}

// Token form "w{ms}-{tempnummer}".
std::string token_neu() { return "w" + std::to_string(jetzt_ms()) + "-" + std::to_string(tempnummer()); }

JsonGeordnet befund_json(const Befund& b) {
  JsonGeordnet j = JsonGeordnet::object();
  j["pfad"] = b.pfad;
  j["art"] = std::string(befundart_text(b.art));
  j["dateien"] = b.dateien;
  j["ordner"] = b.ordner;
  j["gekuerzt"] = b.gekuerzt;
  j["kelbo"] = b.kelbo;
  j["obsidian"] = b.obsidian;
  return j;
}

Ergebnis<JsonGeordnet> wahl_nach_name(Wahl& wahl, const std::string& ort, const std::string& name,
                                      const Pruefkontext& kontext, const Json& alt) {
  if (kontext.aktuell) {
    if (auto ort_kanonisch = kanonisch(ort)) {
      std::string ziel = *ort_kanonisch + (ort_kanonisch->ends_with('/') ? "" : "/") + name;
      if (derselbe_ordner(ziel, *kontext.aktuell)) {
        std::string token = token_neu();
        // Keeps the current folder: nothing is created, and the answer shows its counted content.
        vorauswahl_setzen(wahl, Vorauswahl{token, *kontext.aktuell, false, true, Befundart::leer});
        auto zahl = inhalt_zaehlen(*kontext.aktuell);
        Befund b;
        b.pfad = *kontext.aktuell;
        b.art = Befundart::leer;
        b.dateien = zahl.dateien;
        b.ordner = zahl.ordner;
        b.gekuerzt = zahl.gekuerzt;
        b.kelbo = true;
        if (!utf8_gueltig(b.pfad)) return fehlschlag("path contains invalid UTF-8 characters");
        return wahl_mit_befund(token, b, alt);
      }
    }
  }
  auto ort_ergebnis = ort_pruefen(ort, name, kontext);
  // A refused place is an ordinary answer with the message, not a failure of the call.
  if (auto* m = std::get_if<Meldung>(&ort_ergebnis)) return wahl_abgelehnt(*m, alt);
  const std::string pfad = std::get<std::string>(ort_ergebnis);
  std::string token = token_neu();
  // The checked path is to be created when the choice is confirmed.
  vorauswahl_setzen(wahl, Vorauswahl{token, pfad, true, false, Befundart::leer});
  Befund b;
  b.pfad = pfad;
  b.art = Befundart::leer;
  if (!utf8_gueltig(b.pfad)) return fehlschlag("path contains invalid UTF-8 characters");
  return wahl_mit_befund(token, b, alt);
}

}  // namespace kelbo

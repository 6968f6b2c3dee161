/*
 * Finds the account's data folder: the folder stored in the choice's configuration when it is not
 * blank, else the default folder under the user's documents folder. The unchecked variants hand
 * back paths as they are. The checked ones require a chosen folder to be a directory holding a
 * regular marker file, or they create the default folder with a fresh "aktiv" marker when nothing
 * lies at its path. Both checked variants return the path canonicalised by realpath.
 */
#include "ordnerwahl/wurzeln.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "grund/atomar.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "grund/verzeichnisse.hpp"
#include "grund/meldung.hpp"
#include "grund/namen.hpp"
#include "grund/ordnerpfad.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"

namespace kelbo {

namespace {

Ergebnis<std::string> kanonisieren(const std::string& p) {
  // realpath with a null buffer allocates its result, which the unique_ptr frees with std::free;
  // on failure errno is turned into the error.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return fehlschlag(systemfehler(errno));
  return std::string(r.get());
}

}  // namespace

std::optional<std::string> gewaehlte_wurzel(const Wahl& wahl) {
  std::optional<std::string> wurzel;
  {
    // Only a copy leaves the lock, so the blank test and the caller's work run without holding the
    // configuration mutex.
    std::lock_guard sperre(wahl.konfig_mutex);
    wurzel = wahl.konfig.wurzel;
  }
  if (!wurzel || nur_leerraum(*wurzel)) return std::nullopt;
  return wurzel;
}

Ergebnis<std::string> vorgabe_pfad(const Verzeichnisse& v) {
  if (auto dokumente = benutzerordner("DOCUMENTS", v.heim)) return *dokumente + "/" + VORGABE_NAME;
  if (v.heim) return *v.heim + "/Documents/" + VORGABE_NAME;
  return fehlschlag("Kein Heimordner bekannt (HOME ist nicht gesetzt)");
}

Ergebnis<std::string> wurzel_erreichbar(const std::string& pfad) {
  if (!ist_ordner(pfad)) return fehlschlag(einsetzen("Der gewählte Ordner ist nicht erreichbar: {}", {utf8_text(pfad)}));
  struct stat st;
  // stat follows symlinks, and the marker must be a regular file: a directory bearing the marker's
  // name fails the check.
  if (::stat(marke_pfad(pfad).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fehlschlag(einsetzen("Der gewählte Ordner ist nicht erreichbar (Kelbos Marke fehlt): {}", {utf8_text(pfad)}));
  return kanonisieren(pfad);
}

Ergebnis<bool> ordner_anlegen_mit_marke(const std::string& pfad, bool mit_eltern) {
  struct stat st;
  // lstat sees anything at the path, even a dangling symlink, and then nothing is created or
  // changed.
  if (::lstat(pfad.c_str(), &st) == 0) return false;
  Ergebnis<void> angelegt;
  if (mit_eltern)
    angelegt = ordner_mit_eltern(pfad);
  else if (::mkdir(pfad.c_str(), 0777) != 0)
    angelegt = fehlschlag(systemfehler(errno));
  if (!angelegt) return fehlschlag(einsetzen("Ordner {} nicht anlegbar: {}", {utf8_text(pfad), angelegt.fehler()}));
  Marke m;
  m.v = 1;
  m.status = Markenstatus::aktiv;
  m.am = jetzt_s();
  m.angelegt = jetzt_ms();
  (void)marke_schreiben(marke_pfad(pfad), m);  // the folder stays usable without its marker
  return true;
}

Ergebnis<std::string> vorgabe_sichern(const std::string& pfad) {
  auto angelegt = ordner_anlegen_mit_marke(pfad, true);
  if (!angelegt) return std::move(angelegt).fehler_nehmen();
  // False from the step above means something already lay there; an existing directory is accepted
  // here without any marker check, and anything else is refused.
  if (ist_ordner(pfad)) return kanonisieren(pfad);
  return fehlschlag(einsetzen("Ordner {} nicht anlegbar: dort liegt eine Datei", {utf8_text(pfad)}));
}

Ergebnis<std::string> konto_wurzel(const Wahl& wahl, const Verzeichnisse& v) {
  if (auto gewaehlt = gewaehlte_wurzel(wahl)) return *gewaehlt;
  return vorgabe_pfad(v);
}

Ergebnis<std::string> konto_wurzel_geprueft(const Wahl& wahl, const Verzeichnisse& v) {
  // When a folder is chosen, its check decides alone: failure is returned, not the default.
  if (auto gewaehlt = gewaehlte_wurzel(wahl)) return wurzel_erreichbar(*gewaehlt);
  auto vorgabe = vorgabe_pfad(v);
  if (!vorgabe) return vorgabe;
  return vorgabe_sichern(*vorgabe);
}

}  // namespace kelbo

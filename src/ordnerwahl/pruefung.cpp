/*
 * Decides whether a path may become a data folder or hold a new one, returning either a finding or
 * a refusal in German and English. `pruef_kontext` gathers the folders to keep away from;
 * `ordner_pruefen` and `ort_pruefen` then run a fixed sequence of checks on the canonical path.
 * Each returns the first refusal it meets, so a path failing several checks is reported under the
 * earliest one. Only when all checks pass does `ordner_pruefen` read the marker and count the
 * contents, classifying the folder as empty, holding content, or one to continue.
 */
#include "ordnerwahl/pruefung.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>

#include "grund/atomar.hpp"
#include "grund/deskriptor.hpp"
#include "grund/utf8.hpp"
#include "grund/kennung.hpp"
#include "grund/ordnerpfad.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/umzug.hpp"

namespace kelbo {

namespace {

// Counting stops once files and folders together reach this total, and the result is marked
// `gekuerzt`.
constexpr std::uint64_t ZAEHLEN_HOECHSTENS = 200000;
// Folders at this depth are still counted, but their contents are not entered.
constexpr int ZAEHLEN_TIEFE = 24;

// Joins without doubling a trailing slash, in the same way as `marke_pfad`.
std::string verbinden(const std::string& ordner, std::string_view name) {
  if (!ordner.empty() && ordner.back() == '/') return ordner + std::string(name);
  return ordner + "/" + std::string(name);
}

// Ordner (folder) or Ort (place) texts.
enum class Fuer { ordner, ort };

// Why a folder or place is refused; each reason answers under its own code.
enum class Grund { fehlt, kein_ordner, name, system, gleich, im_alten, enthaelt_alten, zu_gross, app, netz, schreibschutz };

// Each refusal carries a stable code plus German and English texts, and some texts say folder or
// place depending on `f`. `schreibschutz` leaves the switch through `break`, so a value outside
// the enum also reaches the final return.
Meldung abgelehnt(Grund g, Fuer f) {
  const bool o = f == Fuer::ordner;
  switch (g) {
    case Grund::fehlt:
      return meldung_neu("fehlt", o ? "Diesen Ordner gibt es nicht." : "Diesen Ort gibt es nicht.",
                         o ? "This folder does not exist." : "This place does not exist.");
    case Grund::kein_ordner: return meldung_neu("kein_ordner", "Das ist kein Ordner.", "That is not a folder.");
    case Grund::name: return meldung_neu("name", "Kein freier Name an diesem Ort.", "No free name at this place.");
    case Grund::system:
      return meldung_neu(
          "system",
          o ? "Das ist ein Ordner des Systems — wähle einen eigenen Ordner, zum Beispiel in Dokumente."
            : "Das ist ein Ordner des Systems — wähle einen eigenen Ort, zum Beispiel Dokumente.",
          o ? "That is a system folder — choose a folder of your own, for example in Documents."
            : "That is a system folder — choose a place of your own, for example Documents.");
    case Grund::gleich: return meldung_neu("gleich", "Das ist schon der Ordner von Kelbo.", "That already is Kelbo's folder.");
    case Grund::im_alten:
      return meldung_neu("im_alten", o ? "Dieser Ordner liegt im jetzigen Ordner von Kelbo." : "Dieser Ort liegt im jetzigen Ordner von Kelbo.",
                         o ? "This folder is inside Kelbo's current folder." : "This place is inside Kelbo's current folder.");
    case Grund::enthaelt_alten:
      return meldung_neu("enthaelt_alten", "Dieser Ordner enthält den jetzigen Ordner von Kelbo — wähle einen daneben.",
                         "This folder contains Kelbo's current folder — choose one next to it.");
    case Grund::zu_gross:
      return meldung_neu("zu_gross", "Wähle einen Ordner darin, nicht den ganzen — sonst läse Kelbo alles ein, was dort liegt.",
                         "Choose a folder inside it, not the whole one — otherwise Kelbo would read in everything stored there.");
    case Grund::app:
      return meldung_neu(
          "app",
          o ? "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin (ein „App löschen“ nähme sie mit)."
            : "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin.",
          o ? "That is the app's own data folder — your files do not belong there (deleting the app would take them along)."
            : "That is the app's own data folder — your files do not belong there.");
    case Grund::netz:
      return meldung_neu("netz", "Das ist ein Netzlaufwerk. Kelbo braucht einen Ordner auf diesem Gerät (iCloud Drive und OneDrive gehen).",
                         "That is a network drive. Kelbo needs a folder on this device (iCloud Drive and OneDrive work).");
    case Grund::schreibschutz:
      break;
  }
  return meldung_neu("schreibschutz", o ? "In diesen Ordner darf Kelbo nicht schreiben." : "An diesem Ort darf Kelbo keinen Ordner anlegen.",
                     o ? "Kelbo may not write to this folder." : "Kelbo may not create a folder at this place.");
}

// With the flag set, a path that contains an app folder is refused as well as one that equals it
// or lies inside it. Program folders are checked only in the first direction, so a parent of the
// program folder is not refused here.
bool app_ueberlappt(const std::string& pfad, const Pruefkontext& k, bool in_beide_richtungen_app) {
  for (const auto& a : k.app_ordner) {
    std::string ka = kanonisch_oder_roh(a);
    if (gleich_oder_darin(pfad, ka) || (in_beide_richtungen_app && gleich_oder_darin(ka, pfad))) return true;
  }
  for (const auto& p : k.programm_ordner)
    if (gleich_oder_darin(pfad, kanonisch_oder_roh(p))) return true;
  return false;
}

// The first of the executable and its ancestors whose extension is "app", else its folder.
std::optional<std::string> programmordner() {
  char puffer[PATH_MAX];
  // `readlink` writes no terminating zero, so the string is built from the returned length `n`;
  // failure or an empty result gives none.
  ssize_t n = ::readlink("/proc/self/exe", puffer, sizeof puffer - 1);
  if (n <= 0) return std::nullopt;
  std::string p(puffer, static_cast<std::size_t>(n));
  // Walks up one component at a time. For "/x/Kelbo.app/bin/kelbo" it tests "kelbo", "bin", then
  // "Kelbo.app", and returns "/x/Kelbo.app". A name that starts with the dot, such as ".app", does
  // not count.
  for (std::string s = p; !s.empty() && s != "/";) {
    auto schnitt = s.rfind('/');
    std::string name = s.substr(schnitt + 1);
    auto punkt = name.rfind('.');
    if (punkt != std::string::npos && punkt > 0 && name.substr(punkt + 1) == "app") return s;
    if (schnitt == std::string::npos || schnitt == 0) break;
    s = s.substr(0, schnitt);
  }
  // Without an "app" ancestor the executable's own folder is used; an executable directly under
  // "/" yields "/".
  auto schnitt = p.rfind('/');
  if (schnitt == std::string::npos) return std::nullopt;
  return schnitt == 0 ? std::string("/") : p.substr(0, schnitt);
}

}  // namespace

// Every folder among `daten`, `konfig`, `cache`, `lokal` and `log` that is set becomes an app
// folder. The home folder is added as a standard folder after the XDG user folders, so
// `ordner_pruefen` refuses home itself as `zu_gross`.
Pruefkontext pruef_kontext(const Verzeichnisse& v) {
  Pruefkontext p;
  for (const auto* o : {&v.daten, &v.konfig, &v.cache, &v.lokal, &v.log})
    if (*o) p.app_ordner.push_back(**o);
  if (v.heim) p.app_ordner.push_back(*v.heim + "/Library/WebKit/" + KENNUNG);
  if (auto programm = programmordner()) p.programm_ordner.push_back(*programm);
  for (const char* schluessel : {"DOCUMENTS", "DESKTOP", "DOWNLOAD", "PICTURES", "MUSIC", "VIDEOS", "PUBLICSHARE"})
    if (auto o = benutzerordner(schluessel, v.heim)) p.standard_ordner.push_back(*o);
  if (v.heim) p.standard_ordner.push_back(*v.heim);
  if (v.heim) p.heim = kanonisch_oder_roh(*v.heim);
  return p;
}

bool systemordner(const std::string& pfad, const std::optional<std::string>& heim) {
  bool normal = false;
  // A path made only of empty, "." and ".." components, such as "/" or "/..", counts as a system
  // folder. After that, the roots in the first list are refused only when equal, so
  // "/home/u/Notes" passes while "/home" does not. The folders in `mit_inhalt` and the home
  // dot-folders are refused together with everything inside them.
  for (std::size_t i = 0; i < pfad.size();) {
    auto ende = pfad.find('/', i);
    if (ende == std::string::npos) ende = pfad.size();
    std::string_view teil(pfad.data() + i, ende - i);
    if (!teil.empty() && teil != "." && teil != "..") normal = true;
    i = ende + 1;
  }
  if (!normal) return true;
  const std::string form = vergleichsform(pfad);
  for (const char* nur_selbst : {"/home", "/media", "/mnt", "/run/media"})
    if (vergleichsform(kanonisch_oder_roh(nur_selbst)) == form) return true;
  std::vector<std::string> mit_inhalt{"/proc", "/sys",  "/dev", "/etc",  "/usr",  "/bin",  "/sbin", "/lib",
                                      "/lib64", "/boot", "/run", "/var", "/opt", "/root", "/snap", "/srv"};
  if (heim) {
    mit_inhalt.push_back(*heim + "/.config");
    mit_inhalt.push_back(*heim + "/.local");
    mit_inhalt.push_back(*heim + "/.cache");
  }
  for (const auto& o : mit_inhalt)
    if (gleich_oder_darin(pfad, kanonisch_oder_roh(o))) return true;
  return false;
}

bool netzlaufwerk(const std::string& pfad) {
  struct statfs fs;
  // A failing `statfs` counts as not a network drive and leaves the decision to the checks that
  // follow.
  if (::statfs(pfad.c_str(), &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

bool schreibprobe(const std::string& ordner) {
  // The probe name includes the process id and `tempnummer`, and `O_EXCL` makes `open` fail rather
  // than reuse an existing file. Success needs the open, all five bytes written and a clean close;
  // `unlink` runs whatever the outcome.
  const std::string probe = verbinden(ordner, ".kelbo-tmp-probe-" + std::to_string(static_cast<long>(::getpid())) + "-" +
                                                  std::to_string(tempnummer()));
  bool ok = false;
  Deskriptor fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd) {
    ok = ::write(fd.get(), "kelbo", 5) == 5;
    // The close result is checked as well, since a write error can first be reported on close.
    ok = fd.schliessen() == 0 && ok;
  }
  ::unlink(probe.c_str());
  return ok;
}

Inhaltszahl inhalt_zaehlen(const std::string& ordner) {
  Inhaltszahl z;
  // Walks depth-first with an explicit stack instead of recursion. Because of `lstat`, a symbolic
  // link counts as a file and is never followed, and entries that `lstat` cannot read are skipped.
  // `tiefe == 0` tells `name_ueberspringen` whether the entry lies at the top level.
  std::vector<std::pair<std::string, int>> stapel{{ordner, 0}};
  while (!stapel.empty()) {
    auto [pfad, tiefe] = std::move(stapel.back());
    stapel.pop_back();
    // A folder that cannot be listed, or only in part, is counted as far as it could be.
    auto dir = Verzeichnis::oeffnen(pfad.c_str());
    while (const dirent* d = dir.naechster()) {
      std::string_view roh = d->d_name;
      if (name_ueberspringen(utf8_text(roh), tiefe == 0)) continue;
      std::string kind = verbinden(pfad, roh);
      struct stat st;
      if (::lstat(kind.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        ++z.ordner;
        if (tiefe < ZAEHLEN_TIEFE) stapel.emplace_back(std::move(kind), tiefe + 1);
      } else {
        ++z.dateien;
      }
      // For example, with 199999 entries counted, the next one makes 200000, and counting stops
      // with `gekuerzt` set, whatever is still on the stack.
      if (z.dateien + z.ordner >= ZAEHLEN_HOECHSTENS) {
        z.gekuerzt = true;
        return z;
      }
    }
  }
  return z;
}

std::variant<Befund, Meldung> ordner_pruefen(const std::string& pfad, const Pruefkontext& k) {
  // The checks run in this order: existence through `kanonisch`, folder kind, system folder,
  // relation to the current folder, list overlap, standard folders, app folders, network drive,
  // and last the write probe.
  auto c_opt = kanonisch(pfad);
  if (!c_opt) return abgelehnt(Grund::fehlt, Fuer::ordner);
  const std::string& c = *c_opt;
  if (!ist_ordner(c)) return abgelehnt(Grund::kein_ordner, Fuer::ordner);
  if (systemordner(c, k.heim)) return abgelehnt(Grund::system, Fuer::ordner);
  if (k.aktuell) {
    // Equality is tested first so that the current folder itself is reported as `gleich` rather
    // than by the containment checks below.
    if (derselbe_ordner(c, *k.aktuell)) return abgelehnt(Grund::gleich, Fuer::ordner);
    if (ordner_gleich_oder_darin(c, *k.aktuell)) return abgelehnt(Grund::im_alten, Fuer::ordner);
    if (ordner_gleich_oder_darin(*k.aktuell, c)) return abgelehnt(Grund::enthaelt_alten, Fuer::ordner);
  }
  if (auto m = ueberlappung_pruefen(c, k.listen_ordner)) return *m;
  for (const auto& s : k.standard_ordner)
    if (vergleichsform(c) == vergleichsform(kanonisch_oder_roh(s))) return abgelehnt(Grund::zu_gross, Fuer::ordner);
  if (app_ueberlappt(c, k, true)) return abgelehnt(Grund::app, Fuer::ordner);
  if (netzlaufwerk(c)) return abgelehnt(Grund::netz, Fuer::ordner);
  if (!schreibprobe(c)) return abgelehnt(Grund::schreibschutz, Fuer::ordner);

  Befund b;
  b.pfad = c;
  auto marke = marke_lesen(c);
  b.kelbo = marke.has_value();
  b.obsidian = ist_ordner(verbinden(c, ".obsidian"));
  auto zahl = inhalt_zaehlen(c);
  b.dateien = zahl.dateien;
  b.ordner = zahl.ordner;
  b.gekuerzt = zahl.gekuerzt;
  // A marker with status `umzug` whose `von` matches the current folder gives `fortsetzen`, ahead
  // of the content count. Otherwise at least one counted file or folder gives `inhalt`, and none
  // gives `leer`. `kelbo` is set for any readable marker, whatever its status.
  if (k.aktuell && marke && marke->status == Markenstatus::umzug && marke->von &&
      vergleichsform(*marke->von) == vergleichsform(*k.aktuell))
    b.art = Befundart::fortsetzen;
  else if (b.dateien + b.ordner > 0)
    b.art = Befundart::inhalt;
  else
    b.art = Befundart::leer;
  return b;
}

std::variant<std::string, Meldung> ort_pruefen(const std::string& ort, const std::string& name, const Pruefkontext& k) {
  auto p_opt = kanonisch(ort);
  if (!p_opt) return abgelehnt(Grund::fehlt, Fuer::ort);
  const std::string& p = *p_opt;
  if (!ist_ordner(p)) return abgelehnt(Grund::kein_ordner, Fuer::ort);
  std::string gewaehlt = name;
  struct stat st;
  // Any existing entry blocks the name, even a dangling link, because `lstat` is used;
  // `freier_name` then supplies another name.
  if (::lstat(verbinden(p, name).c_str(), &st) == 0) {
    auto frei = freier_name(p, name);
    if (!frei) return abgelehnt(Grund::name, Fuer::ort);
    gewaehlt = *frei;
  }
  // The system, current-folder, app and overlap checks run on the path `t` that is to be created.
  // The network and write checks run on the place `p`, which already exists.
  const std::string t = verbinden(p, gewaehlt);
  if (systemordner(t, k.heim)) return abgelehnt(Grund::system, Fuer::ort);
  if (k.aktuell && ordner_gleich_oder_darin(t, *k.aktuell)) return abgelehnt(Grund::im_alten, Fuer::ort);
  if (app_ueberlappt(t, k, true)) return abgelehnt(Grund::app, Fuer::ort);
  if (auto m = ueberlappung_pruefen(t, k.listen_ordner)) return *m;
  if (netzlaufwerk(p)) return abgelehnt(Grund::netz, Fuer::ort);
  if (!schreibprobe(p)) return abgelehnt(Grund::schreibschutz, Fuer::ort);
  return t;
}

}  // namespace kelbo

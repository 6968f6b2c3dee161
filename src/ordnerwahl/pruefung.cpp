#include "ordnerwahl/pruefung.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>

#include "grund/atomar.hpp"
#include "grund/utf8.hpp"
#include "lib/kennung.hpp"
#include "lib/kontext.hpp"
#include "lib/verzeichnisse.hpp"
#include "ordnerliste/pfade.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/umzug.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

namespace {

constexpr std::uint64_t ZAEHL_GRENZE = 200000;
constexpr int ZAEHL_TIEFE = 24;

struct Texte {
  const char* code;
  const char* de;
  const char* en;
};

// Folder texts first; where the place's texts differ they follow.
Meldung meldung(const Texte& t) { return meldung_neu(t.code, t.de, t.en); }

const Texte FEHLT{"fehlt", "Diesen Ordner gibt es nicht.", "This folder does not exist."};
const Texte FEHLT_ORT{"fehlt", "Diesen Ort gibt es nicht.", "This place does not exist."};
const Texte KEIN_ORDNER{"kein_ordner", "Das ist kein Ordner.", "That is not a folder."};
const Texte NAME{"name", "Kein freier Name an diesem Ort.", "No free name at this place."};
const Texte SYSTEM{"system", "Das ist ein Ordner des Systems — wähle einen eigenen Ordner, zum Beispiel in Dokumente.",
                   "That is a system folder — choose a folder of your own, for example in Documents."};
const Texte SYSTEM_ORT{"system", "Das ist ein Ordner des Systems — wähle einen eigenen Ort, zum Beispiel Dokumente.",
                       "That is a system folder — choose a place of your own, for example Documents."};
const Texte GLEICH{"gleich", "Das ist schon der Ordner von Kelbo.", "That already is Kelbo's folder."};
const Texte IM_ALTEN{"im_alten", "Dieser Ordner liegt im jetzigen Ordner von Kelbo.",
                     "This folder is inside Kelbo's current folder."};
const Texte IM_ALTEN_ORT{"im_alten", "Dieser Ort liegt im jetzigen Ordner von Kelbo.",
                         "This place is inside Kelbo's current folder."};
const Texte ENTHAELT_ALTEN{"enthaelt_alten", "Dieser Ordner enthält den jetzigen Ordner von Kelbo — wähle einen daneben.",
                           "This folder contains Kelbo's current folder — choose one next to it."};
const Texte ZU_GROSS{"zu_gross",
                     "Wähle einen Ordner darin, nicht den ganzen — sonst läse Kelbo alles ein, was dort liegt.",
                     "Choose a folder inside it, not the whole one — otherwise Kelbo would read in everything stored there."};
const Texte APP{"app",
                "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin (ein „App löschen“ nähme sie mit).",
                "That is the app's own data folder — your files do not belong there (deleting the app would take them along)."};
const Texte APP_ORT{"app", "Das ist der Datenordner der App selbst — dort gehören deine Dateien nicht hin.",
                    "That is the app's own data folder — your files do not belong there."};
const Texte NETZ{"netz",
                 "Das ist ein Netzlaufwerk. Kelbo braucht einen Ordner auf diesem Gerät (iCloud Drive und OneDrive gehen).",
                 "That is a network drive. Kelbo needs a folder on this device (iCloud Drive and OneDrive work)."};
const Texte SCHREIBSCHUTZ{"schreibschutz", "In diesen Ordner darf Kelbo nicht schreiben.", "Kelbo may not write to this folder."};
const Texte SCHREIBSCHUTZ_ORT{"schreibschutz", "An diesem Ort darf Kelbo keinen Ordner anlegen.",
                              "Kelbo may not create a folder at this place."};

bool ist_verzeichnis(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string verbinden(const std::string& ordner, const std::string& name) {
  return ordner + (ordner.ends_with('/') ? "" : "/") + name;
}

bool gleiche_form(const std::string& a, const std::string& b) { return vergleichsform(a) == vergleichsform(b); }

// The program folder: the first ancestor of the executable whose extension is "app", else the
// executable's own folder.
std::optional<std::string> programmordner() {
  char puffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", puffer, sizeof puffer - 1);
  if (n <= 0) return std::nullopt;
  std::string exe(puffer, static_cast<std::size_t>(n));
  for (std::string p = exe; !p.empty() && p != "/";) {
    auto name = p.substr(p.find_last_of('/') + 1);
    auto punkt = name.rfind('.');
    if (punkt != std::string::npos && punkt != 0 && name.substr(punkt + 1) == "app") return p;
    auto s = p.find_last_of('/');
    p = s == 0 ? "/" : p.substr(0, s);
  }
  auto s = exe.find_last_of('/');
  return s == 0 ? std::string("/") : exe.substr(0, s);
}

std::optional<Meldung> app_pruefen(const std::string& t, const Pruefkontext& kontext, bool ort) {
  for (const auto& a : kontext.app_ordner) {
    std::string ak = kanonisch_oder_roh(a);
    if (gleich_oder_darin(t, ak) || gleich_oder_darin(ak, t)) return meldung(ort ? APP_ORT : APP);
  }
  for (const auto& p : kontext.programm_ordner)
    if (gleich_oder_darin(t, kanonisch_oder_roh(p))) return meldung(ort ? APP_ORT : APP);
  return std::nullopt;
}

}  // namespace

Pruefkontext pruef_kontext(Kontext& k) {
  Pruefkontext c;
  const Verzeichnisse& v = k.verzeichnisse;
  for (const auto* o : {&v.daten, &v.konfig, &v.cache, &v.lokal, &v.log})
    if (*o) c.app_ordner.push_back(**o);
  if (v.heim) c.app_ordner.push_back(*v.heim + "/Library/WebKit/" + KENNUNG);
  if (auto p = programmordner()) c.programm_ordner.push_back(*p);
  for (const char* schluessel : {"DOCUMENTS", "DESKTOP", "DOWNLOAD", "PICTURES", "MUSIC", "VIDEOS", "PUBLICSHARE"})
    if (auto o = benutzerordner(schluessel, v.heim)) c.standard_ordner.push_back(*o);
  if (v.heim) c.standard_ordner.push_back(*v.heim);
  for (auto& p : lokale_ordner(k.liste)) c.listen_ordner.push_back({std::move(p), false});
  if (auto konto = konto_wurzel(k)) c.aktuell = kanonisch(*konto);
  if (v.heim) c.heim = kanonisch_oder_roh(*v.heim);
  return c;
}

std::variant<Befund, Meldung> ordner_pruefen(const std::string& pfad, const Pruefkontext& kontext) {
  auto ck = kanonisch(pfad);
  if (!ck) return meldung(FEHLT);
  const std::string c = *ck;
  if (!ist_verzeichnis(c)) return meldung(KEIN_ORDNER);
  if (systemordner(c, kontext.heim)) return meldung(SYSTEM);
  if (kontext.aktuell) {
    if (gleiche_form(c, *kontext.aktuell)) return meldung(GLEICH);
    if (gleich_oder_darin(c, *kontext.aktuell)) return meldung(IM_ALTEN);
    if (gleich_oder_darin(*kontext.aktuell, c)) return meldung(ENTHAELT_ALTEN);
  }
  if (auto m = ueberlappung_pruefen(c, kontext.listen_ordner)) return *m;
  for (const auto& s : kontext.standard_ordner)
    if (gleiche_form(c, kanonisch_oder_roh(s))) return meldung(ZU_GROSS);
  if (auto m = app_pruefen(c, kontext, false)) return *m;
  if (netzlaufwerk(c)) return meldung(NETZ);
  if (!schreibprobe(c)) return meldung(SCHREIBSCHUTZ);

  Befund b;
  b.pfad = c;
  auto marke = marke_lesen(c);
  b.kelbo = marke.has_value();
  b.obsidian = ist_verzeichnis(verbinden(c, ".obsidian"));
  auto zahl = inhalt_zaehlen(c);
  b.dateien = zahl.dateien;
  b.ordner = zahl.ordner;
  b.gekuerzt = zahl.gekuerzt;
  if (kontext.aktuell && marke && marke->status == "umzug" && marke->von &&
      gleiche_form(*marke->von, *kontext.aktuell))
    b.art = Befundart::fortsetzen;
  else if (b.dateien + b.ordner > 0)
    b.art = Befundart::inhalt;
  else
    b.art = Befundart::leer;
  return b;
}

std::variant<std::string, Meldung> ort_pruefen(const std::string& ort, const std::string& name,
                                               const Pruefkontext& kontext) {
  auto pk = kanonisch(ort);
  if (!pk) return meldung(FEHLT_ORT);
  const std::string p = *pk;
  if (!ist_verzeichnis(p)) return meldung(KEIN_ORDNER);
  std::string gewaehlt = name;
  struct stat st {};
  if (::lstat(verbinden(p, name).c_str(), &st) == 0) {
    auto frei = freier_name(p, name);
    if (!frei) return meldung(NAME);
    gewaehlt = *frei;
  }
  const std::string t = verbinden(p, gewaehlt);
  if (systemordner(t, kontext.heim)) return meldung(SYSTEM_ORT);
  if (kontext.aktuell && gleich_oder_darin(t, *kontext.aktuell)) return meldung(IM_ALTEN_ORT);
  if (auto m = app_pruefen(t, kontext, true)) return *m;
  if (auto m = ueberlappung_pruefen(t, kontext.listen_ordner)) return *m;
  if (netzlaufwerk(p)) return meldung(NETZ);
  if (!schreibprobe(p)) return meldung(SCHREIBSCHUTZ_ORT);
  return t;
}

bool systemordner(const std::string& pfad, const std::optional<std::string>& heim) {
  bool normal = false;
  for (std::size_t i = 0; i <= pfad.size();) {
    auto j = pfad.find('/', i);
    if (j == std::string::npos) j = pfad.size();
    std::string_view teil(pfad.data() + i, j - i);
    if (!teil.empty() && teil != "." && teil != "..") normal = true;
    i = j + 1;
  }
  if (!normal) return true;
  for (const char* nur : {"/home", "/media", "/mnt", "/run/media"})
    if (gleiche_form(pfad, kanonisch_oder_roh(nur))) return true;
  std::vector<std::string> baeume = {"/proc", "/sys", "/dev",  "/etc",  "/usr",  "/bin", "/sbin", "/lib",
                                     "/lib64", "/boot", "/run", "/var", "/opt", "/root", "/snap", "/srv"};
  if (heim) {
    baeume.push_back(*heim + "/.config");
    baeume.push_back(*heim + "/.local");
    baeume.push_back(*heim + "/.cache");
  }
  for (const auto& b : baeume)
    if (gleich_oder_darin(pfad, kanonisch_oder_roh(b))) return true;
  return false;
}

bool netzlaufwerk(const std::string& pfad) {
  struct statfs fs {};
  if (::statfs(pfad.c_str(), &fs) != 0) return false;
  switch (static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type))) {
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
  const std::string probe =
      verbinden(ordner, ".kelbo-tmp-probe-" + std::to_string(::getpid()) + "-" + std::to_string(tempnummer()));
  bool ok = false;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ok = ::write(fd, "kelbo", 5) == 5;
    if (::close(fd) != 0) ok = false;
  }
  ::unlink(probe.c_str());
  return ok;
}

Inhaltszahl inhalt_zaehlen(const std::string& ordner) {
  Inhaltszahl z;
  std::vector<std::pair<std::string, int>> stapel{{ordner, 0}};
  while (!stapel.empty()) {
    auto [pfad, tiefe] = std::move(stapel.back());
    stapel.pop_back();
    DIR* d = ::opendir(pfad.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (name_ueberspringen(utf8_text(n))) continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        ++z.ordner;
        if (tiefe < ZAEHL_TIEFE) stapel.emplace_back(verbinden(pfad, std::string(n)), tiefe + 1);
      } else {
        ++z.dateien;
      }
      if (z.dateien + z.ordner >= ZAEHL_GRENZE) {
        ::closedir(d);
        z.gekuerzt = true;
        return z;
      }
    }
    ::closedir(d);
  }
  return z;
}

std::vector<std::string> lokale_ordner(Liste& liste) {
  std::vector<std::string> r;
  std::lock_guard g(liste.mutex);
  for (const auto& e : liste.datei.ordner)
    if (e.art == "lokal" && e.pfad) r.push_back(*e.pfad);
  return r;
}

}  // namespace kelbo

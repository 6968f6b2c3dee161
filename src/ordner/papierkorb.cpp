#include "ordner/papierkorb.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "grund/schreiben.hpp"
#include "grund/deskriptor.hpp"
#include "grund/systemfehler.hpp"
#include "grund/umbenennen.hpp"

namespace kelbo {

namespace {

constexpr const char* TEXT_REST =
    "nur zum Teil im Papierkorb — was während des Verschiebens hinzukam oder sich änderte, liegt noch am alten Ort";
constexpr const char* TEXT_EINHAENGEPUNKT = "ist ein Einhängepunkt — ein eingehängtes Dateisystem geht nicht in den Papierkorb";
constexpr const char* TEXT_ENTHAELT_KORB = "enthält den Papierkorb, in den es ginge";

Fehler scheitern(const std::string& beschreibung) { return fehlschlag("Papierkorb: " + beschreibung); }

std::string mit_name(const std::string& ordner, const std::string& name) {
  return ordner == "/" ? "/" + name : ordner + "/" + name;
}

bool verweigert(int e) { return e == EACCES || e == EPERM; }

std::optional<std::string> pfad_von(int fd) {
  char puffer[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t l = ::readlink(proc.c_str(), puffer, sizeof puffer);
  if (l <= 0 || static_cast<std::size_t>(l) >= sizeof puffer) return std::nullopt;
  return std::string(puffer, static_cast<std::size_t>(l));
}

Ergebnis<std::string> heimkorb() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/Trash";
  const char* heim = std::getenv("HOME");
  if (heim && *heim) return std::string(heim) + "/.local/share/Trash";
  return scheitern("weder XDG_DATA_HOME noch HOME ist gesetzt");
}

Ergebnis<std::vector<std::string>> punkte_lesen() {
  for (const char* datei : {"/proc/mounts", "/etc/mtab"}) {
    std::ifstream ein(datei);
    if (!ein) continue;
    std::stringstream s;
    s << ein.rdbuf();
    return einhaengepunkte(s.str());
  }
  return scheitern("weder /proc/mounts noch /etc/mtab ist lesbar");
}

bool liegt_in(std::string_view pfad, std::string_view punkt) {
  if (punkt == "/") return !pfad.empty() && pfad.front() == '/';
  return pfad.starts_with(punkt) && (pfad.size() == punkt.size() || pfad[punkt.size()] == '/');
}

// A trash with its two folders, open.
struct Korb {
  std::string pfad;
  Deskriptor info;
  Deskriptor files;
};

struct Versuch {
  bool ok = false;
  bool verweigert = false;  // for lack of permission: the home trash takes over
  std::string fehler;
};

Versuch gescheitert(const std::string& was, int e) { return {false, verweigert(e), was + ": " + systemfehler(e)}; }

// Opens "info" and "files" in the trash folder `fd`, creating them when missing.
Versuch faecher_oeffnen(Korb& k, int fd) {
  for (auto [name, ziel] : {std::pair{"info", &k.info}, std::pair{"files", &k.files}}) {
    if (::mkdirat(fd, name, 0700) != 0 && errno != EEXIST) return gescheitert(mit_name(k.pfad, name), errno);
    *ziel = Deskriptor(::openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*ziel) return gescheitert(mit_name(k.pfad, name), errno);
  }
  return {true};
}

// Creates the path with its missing parents; the trash's own levels are private to the user.
int anlegen_mit_eltern(const std::string& pfad) {
  std::size_t i = 1;
  while (i <= pfad.size()) {
    auto j = pfad.find('/', i);
    if (j == std::string::npos) j = pfad.size();
    std::string teil = pfad.substr(0, j);
    if (::mkdir(teil.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    i = j + 1;
  }
  return 0;
}

Versuch heimkorb_oeffnen(Korb& k) {
  if (int e = anlegen_mit_eltern(k.pfad)) return gescheitert(k.pfad, e);
  Deskriptor fd(::open(k.pfad.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return gescheitert(k.pfad, errno);
  return faecher_oeffnen(k, fd.get());
}

// The trash in a top directory: ".Trash/{uid}" when ".Trash" is a real, sticky directory and
// the user's folder in it exists, else ".Trash-{uid}".
Versuch oberkorb_oeffnen(Korb& k, const std::string& oben) {
  const std::string uid = std::to_string(::getuid());
  const std::string gemeinsam = mit_name(oben, ".Trash");
  struct stat st;
  if (::lstat(gemeinsam.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string eigen = gemeinsam + "/" + uid;
    if (::lstat(eigen.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Deskriptor fd(::open(eigen.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) {
        k.pfad = eigen;
        return faecher_oeffnen(k, fd.get());
      }
    }
  }
  k.pfad = mit_name(oben, ".Trash-" + uid);
  if (::mkdir(k.pfad.c_str(), 0700) != 0 && errno != EEXIST) return gescheitert(k.pfad, errno);
  // Never a link: on a shared disk someone else could point it anywhere.
  Deskriptor fd(::open(k.pfad.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return gescheitert(k.pfad, errno);
  return faecher_oeffnen(k, fd.get());
}

std::string loeschzeit() {
  std::time_t t = std::time(nullptr);
  std::tm ortszeit{};
  ::localtime_r(&t, &ortszeit);
  char puffer[32];
  std::strftime(puffer, sizeof puffer, "%Y-%m-%dT%H:%M:%S", &ortszeit);
  return puffer;
}

std::vector<std::string> eintraege(int ordner_fd, int& fehler) {
  std::vector<std::string> namen;
  fehler = 0;
  int kopie = ::openat(ordner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (kopie < 0) {
    fehler = errno;
    return namen;
  }
  DIR* d = ::fdopendir(kopie);
  if (!d) {
    fehler = errno;
    ::close(kopie);
    return namen;
  }
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      fehler = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") namen.emplace_back(n);
  }
  ::closedir(d);
  return namen;
}

// What a copy took from the original: each item as it was when it was copied.
struct Kopiert {
  std::string name;
  struct stat st {};
  std::vector<Kopiert> kinder;
};

// Copies an item to another file system: a folder with all it holds, links as links.
int kopieren(int q_ordner, const std::string& q_name, int z_ordner, const std::string& z_name, Kopiert& k) {
  k.name = q_name;
  struct stat& st = k.st;
  if (::fstatat(q_ordner, q_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    char puffer[PATH_MAX];
    ssize_t l = ::readlinkat(q_ordner, q_name.c_str(), puffer, sizeof puffer - 1);
    if (l < 0) return errno;
    puffer[l] = '\0';
    if (::symlinkat(puffer, z_ordner, z_name.c_str()) != 0) return errno;
    const struct timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::utimensat(z_ordner, z_name.c_str(), zeiten, AT_SYMLINK_NOFOLLOW);
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    Deskriptor q(::openat(q_ordner, q_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!q) return errno;
    // The state before the first byte is read: a change during the copy shows at the removal.
    if (::fstat(q.get(), &st) != 0) return errno;
    Deskriptor z(::openat(z_ordner, z_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!z) return errno;
    char puffer[1 << 16];
    while (true) {
      ssize_t n = ::read(q.get(), puffer, sizeof puffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      if (int e = ganz_schreiben(z.get(), puffer, static_cast<std::size_t>(n))) return e;
    }
    const struct timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::fchmod(z.get(), st.st_mode & 07777);
    ::futimens(z.get(), zeiten);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    Deskriptor q(::openat(q_ordner, q_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!q) return errno;
    if (::fstat(q.get(), &st) != 0) return errno;
    if (::mkdirat(z_ordner, z_name.c_str(), 0700) != 0) return errno;
    Deskriptor z(::openat(z_ordner, z_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!z) return errno;
    int fehler;
    auto namen = eintraege(q.get(), fehler);
    if (fehler) return fehler;
    for (const auto& n : namen) {
      k.kinder.emplace_back();
      if (int e = kopieren(q.get(), n, z.get(), n, k.kinder.back())) return e;
    }
    const struct timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::fchmod(z.get(), st.st_mode & 07777);
    ::futimens(z.get(), zeiten);
    return 0;
  }
  if (S_ISFIFO(st.st_mode)) return ::mkfifoat(z_ordner, z_name.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
  return EOPNOTSUPP;
}

int entfernen(int ordner, const std::string& name) {
  struct stat st;
  if (::fstatat(ordner, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    Deskriptor d(::openat(ordner, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) return errno;
    int fehler;
    auto namen = eintraege(d.get(), fehler);
    if (fehler) return fehler;
    for (const auto& n : namen)
      if (int e = entfernen(d.get(), n)) return e;
    return ::unlinkat(ordner, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }
  return ::unlinkat(ordner, name.c_str(), 0) == 0 ? 0 : errno;
}

bool gleiche_zeit(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Still the item that was copied: a folder by its identity (what it holds is looked at one by
// one), anything else also by size and times, so a change after the copy counts as new.
bool unveraendert(const struct stat& jetzt, const struct stat& kopiert) {
  if (jetzt.st_dev != kopiert.st_dev || jetzt.st_ino != kopiert.st_ino ||
      (jetzt.st_mode & S_IFMT) != (kopiert.st_mode & S_IFMT))
    return false;
  if (S_ISDIR(jetzt.st_mode)) return true;
  return jetzt.st_size == kopiert.st_size && gleiche_zeit(jetzt.st_mtim, kopiert.st_mtim) &&
         gleiche_zeit(jetzt.st_ctim, kopiert.st_ctim);
}

struct Entfernt {
  int fehler = 0;
  bool rest = false;  // something that was not copied stays
};

// Removes from the original only what the copy took; what came or changed meanwhile stays.
Entfernt kopiertes_entfernen(int ordner, const Kopiert& k) {
  struct stat st;
  if (::fstatat(ordner, k.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Entfernt{} : Entfernt{errno};
  if (!unveraendert(st, k.st)) return {0, true};
  if (!S_ISDIR(st.st_mode)) return {::unlinkat(ordner, k.name.c_str(), 0) == 0 ? 0 : errno};
  Deskriptor d(::openat(ordner, k.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return {errno};
  Entfernt e;
  for (const auto& kind : k.kinder) {
    Entfernt u = kopiertes_entfernen(d.get(), kind);
    if (u.fehler) return u;
    e.rest = e.rest || u.rest;
  }
  if (e.rest) return e;
  if (::unlinkat(ordner, k.name.c_str(), AT_REMOVEDIR) == 0) return e;
  if (errno == ENOTEMPTY || errno == EEXIST) return {0, true};
  return {errno};
}

std::function<void()>& nach_kopie() {
  static std::function<void()> haken;
  return haken;
}

struct Verschoben {
  int fehler = 0;
  bool im_korb = false;  // the item (or its copy) lies in "files" even when `fehler` is set
  bool rest = false;     // copied, but what came to the original meanwhile stayed there
};

// Moves the item into "files" without replacing anything; EEXIST when the name is taken there.
Verschoben verschieben(int eltern, const std::string& name, int files, const std::string& neu) {
  int e = ohne_ersetzen_umbenennen(eltern, name.c_str(), files, neu.c_str());
  if (e == 0) return {0, true};
  if (e != EXDEV) return {e};
  Kopiert kopiert;
  if (int k = kopieren(eltern, name, files, neu, kopiert)) {
    if (k != EEXIST) entfernen(files, neu);
    return {k};
  }
  if (nach_kopie()) nach_kopie()();
  Entfernt r = kopiertes_entfernen(eltern, kopiert);
  return {r.fehler, true, r.rest};
}

Versuch einlegen(Korb& k, int eltern, const std::string& name, const std::string& absolut) {
  const std::string inhalt =
      "[Trash Info]\nPath=" + trash_kodieren(absolut) + "\nDeletionDate=" + loeschzeit() + "\n";
  for (std::uint64_t n = 1;; ++n) {
    const std::string neu = n == 1 ? name : name + "." + std::to_string(n);
    const std::string info = neu + ".trashinfo";
    Deskriptor fd(::openat(k.info.get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return gescheitert(mit_name(k.pfad, "info/" + info), errno);
    }
    if (int e = ganz_schreiben(fd.get(), inhalt.data(), inhalt.size())) {
      ::unlinkat(k.info.get(), info.c_str(), 0);
      return gescheitert(mit_name(k.pfad, "info/" + info), e);
    }
    fd.schliessen();
    auto [e, im_korb, rest] = verschieben(eltern, name, k.files.get(), neu);
    if (e == 0 && !rest) return {true};
    // A copy that could not remove its original keeps its information file: it can be restored.
    if (rest) return {false, false, absolut + ": " + TEXT_REST};
    if (im_korb) return {false, false, absolut + ": " + systemfehler(e)};
    ::unlinkat(k.info.get(), info.c_str(), 0);
    if (e == EEXIST || e == ENOTEMPTY) continue;
    return gescheitert(absolut, e);
  }
}

// The item is the root of a mount: it cannot leave its place, and its own file system's trash
// would lie inside it. (Another device alone proves nothing: a btrfs subvolume has its own.)
bool einhaengepunkt(int eltern, const std::string& name, const std::vector<std::string>& punkte,
                    const std::string& absolut) {
  struct statx sx;
  if (::statx(eltern, name.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return true;
  return std::find(punkte.begin(), punkte.end(), absolut) != punkte.end();
}

// The folder `fd` is the item or lies somewhere inside it.
bool liegt_im_eintrag(int fd, const struct stat& eintrag) {
  Deskriptor hier(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int tiefe = 0; hier && tiefe < 4096; ++tiefe) {
    struct stat st;
    if (::fstat(hier.get(), &st) != 0) return false;
    if (st.st_dev == eintrag.st_dev && st.st_ino == eintrag.st_ino) return true;
    Deskriptor oben(::openat(hier.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat so;
    if (!oben || ::fstat(oben.get(), &so) != 0) return false;
    if (so.st_dev == st.st_dev && so.st_ino == st.st_ino) return false;  // the root
    hier = std::move(oben);
  }
  return false;
}

// The same for a path that may not exist yet: its nearest existing folder.
bool pfad_im_eintrag(std::string pfad, const struct stat& eintrag) {
  while (!pfad.empty()) {
    Deskriptor fd(::open(pfad.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) return liegt_im_eintrag(fd.get(), eintrag);
    auto schnitt = pfad.find_last_of('/');
    if (schnitt == std::string::npos || pfad == "/") break;
    pfad = schnitt == 0 ? "/" : pfad.substr(0, schnitt);
  }
  return false;
}

Ergebnis<void> legen(int eltern, const std::string& name, const std::string& absolut) {
  auto heim = heimkorb();
  if (!heim) return std::move(heim).fehler_nehmen();
  auto punkte = punkte_lesen();
  if (!punkte) return std::move(punkte).fehler_nehmen();
  struct stat eintrag;
  if (::fstatat(eltern, name.c_str(), &eintrag, AT_SYMLINK_NOFOLLOW) != 0)
    return scheitern(absolut + ": " + systemfehler(errno));
  if (einhaengepunkt(eltern, name, *punkte, absolut)) return scheitern(absolut + ": " + TEXT_EINHAENGEPUNKT);
  // Never into itself: the move would fail, and a copy would never end.
  auto im_eintrag = [&](const std::string& korb) { return S_ISDIR(eintrag.st_mode) && pfad_im_eintrag(korb, eintrag); };

  char puffer[PATH_MAX];
  std::string heim_echt = ::realpath(heim->c_str(), puffer) ? std::string(puffer) : *heim;
  const std::string oben = oberverzeichnis(*punkte, absolut);
  if (oben != oberverzeichnis(*punkte, heim_echt) && !im_eintrag(oben)) {
    Korb k;
    Versuch v = oberkorb_oeffnen(k, oben);
    if (v.ok) v = einlegen(k, eltern, name, absolut);
    if (v.ok) return {};
    if (!v.verweigert) return scheitern(v.fehler);
  }
  if (im_eintrag(*heim)) return scheitern(absolut + ": " + TEXT_ENTHAELT_KORB);
  Korb k;
  k.pfad = *heim;
  Versuch v = heimkorb_oeffnen(k);
  if (v.ok) v = einlegen(k, eltern, name, absolut);
  if (v.ok) return {};
  return scheitern(v.fehler);
}

}  // namespace

std::vector<std::string> einhaengepunkte(std::string_view mounts) {
  std::vector<std::string> punkte;
  std::size_t i = 0;
  while (i < mounts.size()) {
    auto ende = mounts.find('\n', i);
    if (ende == std::string_view::npos) ende = mounts.size();
    std::string_view zeile = mounts.substr(i, ende - i);
    i = ende + 1;
    auto a = zeile.find(' ');
    if (a == std::string_view::npos) continue;
    auto b = zeile.find(' ', a + 1);
    std::string_view roh = zeile.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    std::string punkt;
    for (std::size_t k = 0; k < roh.size(); ++k) {
      auto okt = [](char c) { return c >= '0' && c <= '7'; };
      if (roh[k] == '\\' && k + 3 < roh.size() && okt(roh[k + 1]) && okt(roh[k + 2]) && okt(roh[k + 3])) {
        punkt += static_cast<char>((roh[k + 1] - '0') * 64 + (roh[k + 2] - '0') * 8 + (roh[k + 3] - '0'));
        k += 3;
        continue;
      }
      punkt += roh[k];
    }
    if (!punkt.empty() && punkt.front() == '/') punkte.push_back(std::move(punkt));
  }
  return punkte;
}

std::string oberverzeichnis(const std::vector<std::string>& punkte, std::string_view pfad) {
  std::string bestes = "/";
  for (const auto& p : punkte) {
    std::string_view q = p;
    while (q.size() > 1 && q.back() == '/') q.remove_suffix(1);
    if (liegt_in(pfad, q) && q.size() > bestes.size()) bestes = std::string(q);
  }
  return bestes;
}

std::string trash_kodieren(std::string_view pfad) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string aus;
  for (char c : pfad) {
    auto b = static_cast<unsigned char>(c);
    bool frei = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '_' || b == '.' || b == '~' || b == '/';
    if (frei) {
      aus += c;
    } else {
      aus += '%';
      aus += hex[b >> 4];
      aus += hex[b & 15];
    }
  }
  return aus;
}

Ergebnis<void> papierkorb(const std::string& pfad) {
  std::string_view p = pfad;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto schnitt = p.rfind('/');
  if (p.empty() || p.front() != '/' || schnitt == std::string_view::npos)
    return scheitern(pfad + ": kein absoluter Pfad");
  std::string name(p.substr(schnitt + 1));
  std::string eltern = schnitt == 0 ? "/" : std::string(p.substr(0, schnitt));
  if (name.empty() || name == "." || name == "..") return scheitern(pfad + ": kein Eintrag");
  Deskriptor fd(::open(eltern.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return scheitern(eltern + ": " + systemfehler(errno));
  return papierkorb_unter(fd.get(), name);
}

void papierkorb_nach_kopie(std::function<void()> haken) { nach_kopie() = std::move(haken); }

Ergebnis<void> papierkorb_unter(int eltern, const std::string& name) {
  auto ort = pfad_von(eltern);
  if (!ort) return scheitern(name + ": der Ordner des Eintrags ist nicht bestimmbar");
  return legen(eltern, name, mit_name(*ort, name));
}

}  // namespace kelbo

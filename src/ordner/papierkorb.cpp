#include "ordner/papierkorb.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
constexpr const char* TEXT_FREMDES_LAUFWERK =
    "darin liegt ein anderes Laufwerk — nichts davon geht in den Papierkorb, alles bleibt, wie es war";
constexpr const char* TEXT_UNVERAENDERT = "nicht in den Papierkorb gelegt, es liegt unverändert am alten Ort";
constexpr std::string_view INFO_ENDUNG = ".trashinfo";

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

// A trash with its two folders, open (readable, so that they can be synced).
struct Korb {
  std::string pfad;
  Deskriptor info;
  Deskriptor files;
};

struct Versuch {
  bool ok = false;
  bool heimkorb = false;  // this trash may not or must not be used: the home trash takes over
  std::string fehler;
};

Versuch gescheitert(const std::string& was, int e) { return {false, verweigert(e), was + ": " + systemfehler(e)}; }

// Syncs the file and closes it: 0, or the first error of the two. A write that the disk takes
// back only at the sync or the close (network disks, full quotas) counts as failed.
int sichern(Deskriptor& fd) {
  int e = 0;
  while (::fsync(fd.get()) != 0) {
    if (errno == EINTR) continue;
    e = errno;
    break;
  }
  if (::close(fd.loslassen()) != 0 && e == 0) e = errno;
  return e;
}

int ordner_sichern(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Opens "info" and "files" in the trash folder `fd`, creating them when missing.
Versuch faecher_oeffnen(Korb& k, int fd) {
  for (auto [name, ziel] : {std::pair{"info", &k.info}, std::pair{"files", &k.files}}) {
    if (::mkdirat(fd, name, 0700) != 0 && errno != EEXIST) return gescheitert(mit_name(k.pfad, name), errno);
    *ziel = Deskriptor(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
// the user's folder in it is a real directory of the user's own; else ".Trash-{uid}" when it is
// a real directory of the user's own that nobody else may enter (mode 0700, made so when it is
// new). Anything else there may be someone else's: it would show them every deleted name and let
// them swap an item before a restore, so the home trash takes over. Every test is made on the
// opened folder, so nothing can be put under the name between the test and the use.
Versuch oberkorb_oeffnen(Korb& k, const std::string& oben) {
  const uid_t ich = ::getuid();
  const std::string uid = std::to_string(ich);
  Deskriptor oben_fd(::open(oben.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!oben_fd) return gescheitert(oben, errno);
  struct stat st;
  Deskriptor gemeinsam(::openat(oben_fd.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (gemeinsam && ::fstat(gemeinsam.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    Deskriptor eigen(::openat(gemeinsam.get(), uid.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (eigen && ::fstat(eigen.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ich) {
      k.pfad = mit_name(oben, ".Trash/" + uid);
      return faecher_oeffnen(k, eigen.get());
    }
  }
  const std::string name = ".Trash-" + uid;
  k.pfad = mit_name(oben, name);
  const bool neu = ::mkdirat(oben_fd.get(), name.c_str(), 0700) == 0;
  if (!neu && errno != EEXIST) return gescheitert(k.pfad, errno);
  const Versuch fremd{false, true, k.pfad + ": gehört nicht allein diesem Benutzer"};
  Deskriptor fd(::openat(oben_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A link, a file, or a folder that is not ours to read.
    if (errno == ELOOP || errno == ENOTDIR || verweigert(errno)) return fremd;
    return gescheitert(k.pfad, errno);
  }
  if (neu && ::fchmod(fd.get(), 0700) != 0) return gescheitert(k.pfad, errno);
  if (::fstat(fd.get(), &st) != 0) return gescheitert(k.pfad, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ich || (st.st_mode & 0777) != 0700) return fremd;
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
  Deskriptor kopie(::openat(ordner_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!kopie) {
    fehler = errno;
    return namen;
  }
  Verzeichnis d(std::move(kopie));
  while (const dirent* e = d.naechster()) namen.emplace_back(e->d_name);
  fehler = d.fehler();
  return namen;
}

// The status of an entry and the mount it lies on (0 where the system does not tell).
int status_lesen(int ordner, const char* name, struct stat& st, std::uint64_t& mount) {
  struct statx sx;
  if (::statx(ordner, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return errno;
  st = {};
  st.st_dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
  mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  return 0;
}

// What a copy took from the original: each item as it was when it was copied.
struct Kopiert {
  std::string name;
  struct stat st {};
  std::uint64_t mount = 0;
  std::vector<Kopiert> kinder;
};

// Where a copy stands: the item's own device and mount, which nothing it copies may leave,
// and, after a failure, the path below the item where it happened.
struct Kopie {
  dev_t geraet = 0;
  std::uint64_t mount = 0;
  std::string wo;
};

// Copies an item to another file system: a folder with all it holds, links as links. Every
// file and folder is synced and closed before the copy counts; EXDEV means that the item holds
// something on another device, which is neither copied nor entered.
int kopieren(int q_ordner, const std::string& q_name, int z_ordner, const std::string& z_name, Kopiert& k,
             Kopie& kopie, const std::string& rel) {
  k.name = q_name;
  struct stat& st = k.st;
  kopie.wo = rel;
  if (int e = status_lesen(q_ordner, q_name.c_str(), st, k.mount)) return e;
  if (rel.empty()) {
    kopie.geraet = st.st_dev;
    kopie.mount = k.mount;
  }
  if (k.mount != kopie.mount || (S_ISDIR(st.st_mode) && st.st_dev != kopie.geraet)) return EXDEV;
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
    return sichern(z);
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
      if (int e = kopieren(q.get(), n, z.get(), n, k.kinder.back(), kopie, rel.empty() ? n : rel + "/" + n))
        return e;
    }
    kopie.wo = rel;
    const struct timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::fchmod(z.get(), st.st_mode & 07777);
    ::futimens(z.get(), zeiten);
    return sichern(z);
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
// one), anything else also by size and times, so a change after the copy counts as new. Whatever
// was mounted over it since is another item.
bool unveraendert(const struct stat& jetzt, std::uint64_t mount, const Kopiert& kopiert) {
  if (jetzt.st_dev != kopiert.st.st_dev || jetzt.st_ino != kopiert.st.st_ino || mount != kopiert.mount ||
      (jetzt.st_mode & S_IFMT) != (kopiert.st.st_mode & S_IFMT))
    return false;
  if (S_ISDIR(jetzt.st_mode)) return true;
  return jetzt.st_size == kopiert.st.st_size && gleiche_zeit(jetzt.st_mtim, kopiert.st.st_mtim) &&
         gleiche_zeit(jetzt.st_ctim, kopiert.st.st_ctim);
}

struct Entfernt {
  int fehler = 0;
  bool rest = false;  // something that was not copied stays
  std::string wo;     // with `fehler`: the path below the item that could not be removed
};

// Removes from the original only what the copy took; what came or changed meanwhile stays.
Entfernt kopiertes_entfernen(int ordner, const Kopiert& k, const std::string& rel) {
  struct stat st;
  std::uint64_t mount = 0;
  if (int e = status_lesen(ordner, k.name.c_str(), st, mount)) return e == ENOENT ? Entfernt{} : Entfernt{e, false, rel};
  if (!unveraendert(st, mount, k)) return {0, true};
  if (!S_ISDIR(st.st_mode)) return {::unlinkat(ordner, k.name.c_str(), 0) == 0 ? 0 : errno, false, rel};
  Deskriptor d(::openat(ordner, k.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return {errno, false, rel};
  Entfernt e;
  for (const auto& kind : k.kinder) {
    Entfernt u = kopiertes_entfernen(d.get(), kind, rel.empty() ? kind.name : rel + "/" + kind.name);
    if (u.fehler) return u;
    e.rest = e.rest || u.rest;
  }
  if (e.rest) return e;
  if (::unlinkat(ordner, k.name.c_str(), AT_REMOVEDIR) == 0) return e;
  if (errno == ENOTEMPTY || errno == EEXIST) return {0, true};
  return {errno, false, rel};
}

std::function<void()>& nach_kopie() {
  static std::function<void()> haken;
  return haken;
}

struct Verschoben {
  int fehler = 0;
  bool im_korb = false;  // the item (or its copy) lies in "files" even when `fehler` is set
  bool kopiert = false;  // it went by a copy, so a failure says where it stands
  bool rest = false;     // copied, but what came to the original meanwhile stayed there
  std::string wo;        // with `fehler` after a copy: the path below the item where it happened
};

// Moves the item into "files" without replacing anything; EEXIST when the name is taken there.
// Across file systems the copy is synced whole, down to the folder that holds it, before the
// first byte of the original goes.
Verschoben verschieben(int eltern, const std::string& name, int files, const std::string& neu) {
  int e = ohne_ersetzen_umbenennen(eltern, name.c_str(), files, neu.c_str());
  if (e == 0) return {0, true};
  if (e != EXDEV) return {e};
  Kopiert kopiert;
  Kopie kopie;
  int k = kopieren(eltern, name, files, neu, kopiert, kopie, "");
  if (k == 0) k = ordner_sichern(files);
  if (k != 0) {
    if (k != EEXIST || !kopie.wo.empty()) entfernen(files, neu);
    return {k, false, true, false, kopie.wo};
  }
  if (nach_kopie()) nach_kopie()();
  Entfernt r = kopiertes_entfernen(eltern, kopiert, "");
  return {r.fehler, true, true, r.rest, r.wo};
}

// The name shortened to at most `hoechstens` bytes: the end of its stem goes, its extension
// stays, and no UTF-8 sequence is cut in two.
std::string gekuerzt(const std::string& name, std::size_t hoechstens) {
  if (name.size() <= hoechstens) return name;
  std::string_view stamm = name, endung;
  const auto punkt = name.rfind('.');
  if (punkt != std::string::npos && punkt != 0 && name.size() - punkt <= hoechstens / 2) {
    stamm = stamm.substr(0, punkt);
    endung = std::string_view(name).substr(punkt);
  }
  std::size_t platz = hoechstens - endung.size();
  for (int i = 0; i < 3 && platz > 1 && (static_cast<unsigned char>(stamm[platz]) & 0xC0) == 0x80; ++i) --platz;
  return std::string(stamm.substr(0, platz)) + std::string(endung);
}

// The longest name both folders of the trash take.
std::size_t namensgrenze(const Korb& k) {
  std::size_t grenze = NAME_MAX;
  for (int fd : {k.info.get(), k.files.get()}) {
    long n = ::fpathconf(fd, _PC_NAME_MAX);
    if (n > 0) grenze = std::min(grenze, static_cast<std::size_t>(n));
  }
  return grenze;
}

std::string im_korb_als(const Korb& k, const std::string& neu) { return mit_name(k.pfad, "files/" + neu); }

std::string unter(const std::string& absolut, const std::string& wo) {
  return wo.empty() ? absolut : absolut + "/" + wo;
}

// Nothing was moved: the item lies where it was, and the answer says so.
Versuch nicht_verschoben(const std::string& absolut, const std::string& was, int e) {
  return {false, verweigert(e), absolut + ": " + TEXT_UNVERAENDERT + " — " + was + ": " + systemfehler(e)};
}

Versuch einlegen(Korb& k, int eltern, const std::string& name, const std::string& absolut) {
  const std::string inhalt =
      "[Trash Info]\nPath=" + trash_kodieren(absolut) + "\nDeletionDate=" + loeschzeit() + "\n";
  const std::size_t grenze = namensgrenze(k);
  for (std::uint64_t n = 1;; ++n) {
    // Both "files/{neu}" and "info/{neu}.trashinfo" must fit; the full name stays in "Path=".
    const std::string zusatz = n == 1 ? std::string() : "." + std::to_string(n);
    const std::size_t frei = grenze > INFO_ENDUNG.size() + zusatz.size() + 1 ? grenze - INFO_ENDUNG.size() - zusatz.size() : 1;
    const std::string neu = gekuerzt(name, frei) + zusatz;
    const std::string info = neu + std::string(INFO_ENDUNG);
    Deskriptor fd(::openat(k.info.get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return nicht_verschoben(absolut, mit_name(k.pfad, "info/" + info), errno);
    }
    int e = ganz_schreiben(fd.get(), inhalt.data(), inhalt.size());
    if (int s = sichern(fd); e == 0) e = s;
    if (e == 0) e = ordner_sichern(k.info.get());
    if (e != 0) {
      ::unlinkat(k.info.get(), info.c_str(), 0);
      return nicht_verschoben(absolut, mit_name(k.pfad, "info/" + info), e);
    }
    auto v = verschieben(eltern, name, k.files.get(), neu);
    if (v.fehler == 0 && !v.rest) return {true};
    // A copy that could not remove its original keeps its information file: it can be restored.
    if (v.rest) return {false, false, absolut + ": " + TEXT_REST + "; im Papierkorb liegt es als " + im_korb_als(k, neu)};
    if (v.im_korb)
      return {false, false,
              absolut + ": nur zum Teil im Papierkorb — eine vollständige Kopie liegt dort als " + im_korb_als(k, neu) +
                  ", am alten Ort blieb zurück, was sich nicht entfernen ließ: " + unter(absolut, v.wo) + ": " +
                  systemfehler(v.fehler)};
    ::unlinkat(k.info.get(), info.c_str(), 0);
    if ((v.fehler == EEXIST && (!v.kopiert || v.wo.empty())) || v.fehler == ENOTEMPTY) continue;
    if (v.kopiert && v.fehler == EXDEV)
      return {false, false, absolut + ": " + TEXT_FREMDES_LAUFWERK + " (" + unter(absolut, v.wo) + ")"};
    return nicht_verschoben(absolut, v.kopiert ? unter(absolut, v.wo) : absolut, v.fehler);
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
  // A disk mounted below the item would go with a rename, and a copy would empty it.
  if (S_ISDIR(eintrag.st_mode))
    for (const auto& p : *punkte)
      if (p != absolut && liegt_in(p, absolut))
        return scheitern(absolut + ": " + TEXT_FREMDES_LAUFWERK + " (" + p + ")");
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
    if (!v.heimkorb) return scheitern(v.fehler);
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

bool korbordner_name(std::string_view name) {
  if (name == ".Trash") return true;
  constexpr std::string_view vorn = ".Trash-";
  if (!name.starts_with(vorn) || name.size() == vorn.size()) return false;
  return std::all_of(name.begin() + vorn.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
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

#include "grund/schreiben.hpp"
#include "grund/atomar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "grund/deskriptor.hpp"
#include "grund/ordnerpfad.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {
std::atomic<std::uint64_t> zaehler{0};

Fehler sys() { return fehlschlag(systemfehler(errno)); }
}  // namespace

std::uint64_t tempnummer() { return zaehler.fetch_add(1); }

std::string tempname() {
  return ".kelbo-tmp-" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(tempnummer());
}

Ergebnis<void> ordner_mit_eltern(const std::string& pfad) {
  struct stat st;
  if (pfad.empty()) return {};
  if (::mkdir(pfad.c_str(), 0777) == 0) return {};
  int fehler = errno;
  if (fehler == ENOENT) {
    auto schnitt = pfad.find_last_of('/');
    if (schnitt != std::string::npos && schnitt > 0) {
      auto e = ordner_mit_eltern(pfad.substr(0, schnitt));
      if (!e) return e;
    }
    if (::mkdir(pfad.c_str(), 0777) == 0) return {};
    fehler = errno;
  }
  if (::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fehlschlag(systemfehler(fehler));
}

namespace {

int fsync_ganz(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

std::string im_ordner(const std::string& ordner, const std::string& name) {
  return (ordner == "/" ? "" : ordner) + "/" + name;
}

// Where writing beside the target stopped: 0 in `fehler` when the target holds the new content.
enum class Schritt { anlegen, vorbereiten, schreiben, einsetzen };
struct Ausgang {
  Schritt schritt = Schritt::einsetzen;
  int fehler = 0;
};

// Gives the new file what it must have before its content: 0 or an errno.
using Vorbereitung = std::function<int(int fd)>;

// Writes the content into a new file in `ordner`, syncs it and renames it over `ziel`. The content
// goes into a file without a name first where the file system has such files, so that a process
// killed while writing or syncing leaves nothing behind; only the link and the rename stand
// between a named temporary file and the target. On failure the temporary file is gone.
Ausgang daneben_schreiben(const std::string& ordner, const std::string& ziel, std::string_view inhalt,
                          const Vorbereitung& vorbereiten, bool namenlos = true) {
  std::string temp;
  Deskriptor fd;
  if (namenlos) fd = Deskriptor(::open(ordner.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  // Without a file of no name the named way tells what is wrong, if anything.
  if (!fd) {
    temp = im_ordner(ordner, tempname());
    fd = Deskriptor(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return {Schritt::anlegen, errno};
  }
  auto scheitern = [&](Schritt s, int fehler) {
    fd.schliessen();
    if (!temp.empty()) ::unlink(temp.c_str());
    return Ausgang{s, fehler};
  };
  if (vorbereiten)
    if (int e = vorbereiten(fd.get())) return scheitern(Schritt::vorbereiten, e);
  if (int e = ganz_schreiben(fd.get(), inhalt.data(), inhalt.size())) return scheitern(Schritt::schreiben, e);
  if (int e = fsync_ganz(fd.get())) return scheitern(Schritt::schreiben, e);
  if (temp.empty()) {
    temp = im_ordner(ordner, tempname());
    const std::string selbst = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, selbst.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd.get(), "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) != 0) {
      fd.schliessen();
      return daneben_schreiben(ordner, ziel, inhalt, vorbereiten, false);
    }
  }
  if (::rename(temp.c_str(), ziel.c_str()) != 0) return scheitern(Schritt::einsetzen, errno);
  return {};
}

Ergebnis<void> als_ergebnis(const Ausgang& a) {
  if (a.fehler == 0) return {};
  return fehlschlag(systemfehler(a.fehler));
}

// The file itself overwritten and cut to the new length: its links, owner and mode stay, and
// so does anything that lies on its name (a mount); a failure may leave it part written.
Ergebnis<void> an_ort_schreiben(const std::string& ziel, std::string_view inhalt) {
  Deskriptor fd(::open(ziel.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return sys();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return sys();
  if (!S_ISREG(st.st_mode)) return fehlschlag(systemfehler(EINVAL));
  // Over the old bytes first, so that a full disk finds their blocks still there.
  if (int e = ganz_schreiben(fd.get(), inhalt.data(), inhalt.size())) return fehlschlag(systemfehler(e));
  if (::ftruncate(fd.get(), static_cast<off_t>(inhalt.size())) != 0) return sys();
  if (int e = fsync_ganz(fd.get())) return fehlschlag(systemfehler(e));
  if (::close(fd.loslassen()) != 0) return sys();
  return {};
}

// The renaming way would change the file: a new file that cannot get the old one's owner and
// mode (another user's file, a group the writer is not in) is taken only when it has them anyway.
int wie_das_alte(int fd, const struct stat& alt) {
  int e = ::fchown(fd, alt.st_uid, alt.st_gid) == 0 ? 0 : errno;
  if (::fchmod(fd, alt.st_mode & 07777) != 0) e = errno;
  if (e == 0) return 0;
  struct stat neu;
  if (::fstat(fd, &neu) != 0) return errno;
  if (neu.st_uid == alt.st_uid && neu.st_gid == alt.st_gid && (neu.st_mode & 07777) == (alt.st_mode & 07777)) return 0;
  return e;
}

}  // namespace

Ergebnis<void> atomar_schreiben(const std::string& ziel, std::string_view inhalt) {
  auto ordner = elternordner(ziel);
  if (!ordner || ordner->empty()) return fehlschlag("kein Elternordner");
  if (*ordner != "/") {
    auto e = ordner_mit_eltern(*ordner);
    if (!e) return e;
  }
  return als_ergebnis(daneben_schreiben(*ordner, ziel, inhalt, {}));
}

Ergebnis<void> datei_ersetzen(const std::string& pfad, std::string_view inhalt) {
  std::string ziel = pfad;
  struct stat st;
  if (::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> echt(::realpath(pfad.c_str(), nullptr), &std::free);
    if (echt) ziel = echt.get();
  }
  auto ordner = elternordner(ziel);
  if (!ordner || ordner->empty()) return fehlschlag("kein Elternordner");
  if (::stat(ziel.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return als_ergebnis(daneben_schreiben(*ordner, ziel, inhalt, {}));
  // A rename would leave the file's other names with the old content.
  if (st.st_nlink > 1) return an_ort_schreiben(ziel, inhalt);
  auto a = daneben_schreiben(*ordner, ziel, inhalt, [&st](int fd) { return wie_das_alte(fd, st); });
  if (a.fehler == 0) return {};
  // Only what the content itself met is a failure; where nothing may be made beside the file, or
  // nothing renamed over it (a folder the user may not write, a sticky folder, a file mounted
  // onto its name), the file is written where it is.
  const bool umbenennen_verwehrt = a.schritt == Schritt::einsetzen && (a.fehler == EACCES || a.fehler == EPERM ||
                                                                      a.fehler == EBUSY || a.fehler == EXDEV);
  if (a.schritt == Schritt::anlegen || a.schritt == Schritt::vorbereiten || umbenennen_verwehrt)
    return an_ort_schreiben(ziel, inhalt);
  return als_ergebnis(a);
}

}  // namespace kelbo

#include "grund/schreiben.hpp"
#include "grund/atomar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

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

// The content goes into a file without a name first, so that a process killed while writing or
// syncing leaves nothing behind; only the link and the rename stand between a named temporary
// file and the target. Returns 0, an errno, or 1 where the file system has no such files.
int namenlos_schreiben(const std::string& ordner, const std::string& temp, const std::string& ziel,
                       std::string_view inhalt, std::optional<mode_t> modus) {
  int fd = ::open(ordner.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return 1;  // the named way tells what is wrong, if anything
  auto fehler = [&](int e) {
    ::close(fd);
    return e;
  };
  if (modus && ::fchmod(fd, *modus) != 0) return fehler(errno);
  if (int e = ganz_schreiben(fd, inhalt.data(), inhalt.size())) return fehler(e);
  if (int e = fsync_ganz(fd)) return fehler(e);
  const std::string selbst = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, selbst.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) != 0)
    return fehler(1);
  ::close(fd);
  if (::rename(temp.c_str(), ziel.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return e;
  }
  return 0;
}

// Writes the content beside the target in `ordner`, syncs it and renames it over `ziel`; the
// new file gets `modus` when given.
Ergebnis<void> daneben_schreiben(const std::string& ordner, const std::string& ziel, std::string_view inhalt,
                                 std::optional<mode_t> modus) {
  std::string temp = (ordner == "/" ? "" : ordner) + "/" + tempname();
  int namenlos = namenlos_schreiben(ordner, temp, ziel, inhalt, modus);
  if (namenlos == 0) return {};
  if (namenlos != 1) return fehlschlag(systemfehler(namenlos));

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys();
  auto scheitern = [&](int fehler) -> Ergebnis<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fehlschlag(systemfehler(fehler));
  };
  if (modus && ::fchmod(fd, *modus) != 0) return scheitern(errno);
  if (int e = ganz_schreiben(fd, inhalt.data(), inhalt.size())) return scheitern(e);
  if (int e = fsync_ganz(fd)) return scheitern(e);
  if (::rename(temp.c_str(), ziel.c_str()) != 0) return scheitern(errno);
  ::close(fd);
  return {};
}

std::optional<std::string> elternordner(const std::string& ziel) {
  std::string ziel_ohne = ziel;
  while (ziel_ohne.size() > 1 && ziel_ohne.back() == '/') ziel_ohne.pop_back();
  auto schnitt = ziel_ohne.find_last_of('/');
  if (ziel_ohne.empty() || ziel_ohne == "/" || schnitt == std::string::npos) return std::nullopt;
  return schnitt == 0 ? "/" : ziel_ohne.substr(0, schnitt);
}

}  // namespace

Ergebnis<void> atomar_schreiben(const std::string& ziel, std::string_view inhalt) {
  auto ordner = elternordner(ziel);
  if (!ordner) return fehlschlag("kein Elternordner");
  if (*ordner != "/") {
    auto e = ordner_mit_eltern(*ordner);
    if (!e) return e;
  }
  return daneben_schreiben(*ordner, ziel, inhalt, std::nullopt);
}

Ergebnis<void> datei_ersetzen(const std::string& pfad, std::string_view inhalt) {
  std::string ziel = pfad;
  struct stat st;
  if (::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> echt(::realpath(pfad.c_str(), nullptr), &std::free);
    if (echt) ziel = echt.get();
  }
  auto ordner = elternordner(ziel);
  if (!ordner) return fehlschlag("kein Elternordner");
  std::optional<mode_t> modus;
  if (::stat(ziel.c_str(), &st) == 0 && S_ISREG(st.st_mode)) modus = st.st_mode & 0777;
  return daneben_schreiben(*ordner, ziel, inhalt, modus);
}

}  // namespace kelbo

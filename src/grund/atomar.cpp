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

// Writes a temporary file in `ordner`, syncs it and renames it over `ziel`; the temporary file
// gets `modus` when given.
Ergebnis<void> daneben_schreiben(const std::string& ordner, const std::string& ziel, std::string_view inhalt,
                                 std::optional<mode_t> modus) {
  std::string temp = (ordner == "/" ? "" : ordner) + "/" + tempname();

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys();
  auto scheitern = [&](int fehler) -> Ergebnis<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fehlschlag(systemfehler(fehler));
  };
  if (modus && ::fchmod(fd, *modus) != 0) return scheitern(errno);
  if (int e = ganz_schreiben(fd, inhalt.data(), inhalt.size())) return scheitern(e);
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) return scheitern(errno);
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

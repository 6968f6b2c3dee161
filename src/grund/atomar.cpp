#include "grund/atomar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

Ergebnis<void> atomar_schreiben(const std::string& ziel, std::string_view inhalt) {
  std::string ziel_ohne = ziel;
  while (ziel_ohne.size() > 1 && ziel_ohne.back() == '/') ziel_ohne.pop_back();
  auto schnitt = ziel_ohne.find_last_of('/');
  if (ziel_ohne.empty() || ziel_ohne == "/" || schnitt == std::string::npos)
    return fehlschlag("kein Elternordner");
  std::string ordner = schnitt == 0 ? "/" : ziel_ohne.substr(0, schnitt);
  if (ordner != "/") {
    auto e = ordner_mit_eltern(ordner);
    if (!e) return e;
  }
  std::string temp = (ordner == "/" ? "" : ordner) + "/" + tempname();

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys();
  auto scheitern = [&](int fehler) -> Ergebnis<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fehlschlag(systemfehler(fehler));
  };
  const char* p = inhalt.data();
  std::size_t rest = inhalt.size();
  while (rest > 0) {
    ssize_t n = ::write(fd, p, rest);
    if (n < 0) {
      if (errno == EINTR) continue;
      return scheitern(errno);
    }
    p += n;
    rest -= static_cast<std::size_t>(n);
  }
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) return scheitern(errno);
  if (::rename(temp.c_str(), ziel.c_str()) != 0) return scheitern(errno);
  ::close(fd);
  return {};
}

}  // namespace kelbo

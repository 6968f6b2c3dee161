#include "grund/lesen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "grund/deskriptor.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {

// Non-blocking, so that a FIFO under the name cannot hold the caller in open().
int oeffnen(const std::string& pfad) { return ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

// What the file's kind and size allow: 0, or the error number of ganz_lesen.
int art_pruefen(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size > static_cast<off_t>(MAX_LESEN)) return EFBIG;
  return 0;
}

}  // namespace

int unlesbare_datei(const std::string& pfad) {
  // Anything else under the name (a FIFO, a socket, a folder) holds no content to lose.
  struct stat st;
  if (::stat(pfad.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  Deskriptor fd(oeffnen(pfad));
  if (!fd) return errno;
  if (::fstat(fd.get(), &st) != 0) return errno;
  return art_pruefen(st);
}

Ergebnis<std::optional<std::string>> unlesbares_beiseite(const std::string& pfad, std::uint64_t jetzt_ms) {
  if (unlesbare_datei(pfad) == 0) return std::optional<std::string>{};
  const std::string beiseite = pfad + ".kaputt-" + std::to_string(jetzt_ms);
  if (std::rename(pfad.c_str(), beiseite.c_str()) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fehlschlag(systemfehler(errno));
  }
  return std::optional<std::string>{beiseite};
}

Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer) {
  auto scheitern = [&](int n) {
    if (fehlernummer) *fehlernummer = n;
    return fehlschlag(systemfehler(n));
  };
  Deskriptor fd(oeffnen(pfad));
  if (!fd) return scheitern(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return scheitern(errno);
  if (int e = art_pruefen(st)) return scheitern(e);
  std::string inhalt;
  inhalt.reserve(static_cast<std::size_t>(st.st_size));
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return scheitern(errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (inhalt.size() + static_cast<std::size_t>(n) > MAX_LESEN) return scheitern(EFBIG);
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  return inhalt;
}

}  // namespace kelbo

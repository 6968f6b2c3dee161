#include "grund/lesen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "grund/systemfehler.hpp"

namespace kelbo {

Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer) {
  auto scheitern = [&](int n) {
    if (fehlernummer) *fehlernummer = n;
    return fehlschlag(systemfehler(n));
  };
  // Non-blocking, so that a FIFO under the name cannot hold the caller in open().
  struct Offen {
    int fd;
    ~Offen() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
  } fd{::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.get() < 0) return scheitern(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return scheitern(errno);
  if (S_ISDIR(st.st_mode)) return scheitern(EISDIR);
  if (!S_ISREG(st.st_mode)) return scheitern(EINVAL);
  if (st.st_size > static_cast<off_t>(MAX_LESEN)) return scheitern(EFBIG);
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

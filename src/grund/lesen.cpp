#include "grund/lesen.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "grund/systemfehler.hpp"

namespace kelbo {

Ergebnis<std::string> ganz_lesen(const std::string& pfad, int* fehlernummer) {
  auto scheitern = [&](int n) {
    if (fehlernummer) *fehlernummer = n;
    return fehlschlag(systemfehler(n));
  };
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return scheitern(errno);
  std::string inhalt;
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return scheitern(e);
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

}  // namespace kelbo

#include "grund/schreiben.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelbo {

int ganz_schreiben(int fd, const void* daten, std::size_t laenge) {
  const char* p = static_cast<const char*>(daten);
  while (laenge > 0) {
    ssize_t n = ::write(fd, p, laenge);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A disk that takes nothing would be asked again for ever.
    if (n == 0) return EIO;
    p += n;
    laenge -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace kelbo

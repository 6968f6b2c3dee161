#include "grund/umbenennen.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace kelbo {

int ohne_ersetzen_umbenennen(int alt_ordner, const char* alt, int neu_ordner, const char* neu) {
  if (::renameat2(alt_ordner, alt, neu_ordner, neu, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(alt_ordner, alt, neu_ordner, neu, 0) == 0) {
    if (::unlinkat(alt_ordner, alt, 0) == 0) return 0;
    int e = errno;
    ::unlinkat(neu_ordner, neu, 0);
    return e;
  }
  int e = errno;
  if (e == EEXIST || e == ENOENT || e == EXDEV) return e;
  // Between this check and the rename a name can still appear: the best such a file system allows.
  if (::faccessat(neu_ordner, neu, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(alt_ordner, alt, neu_ordner, neu) == 0 ? 0 : errno;
}

}  // namespace kelbo

#pragma once
#include <cstddef>

namespace kelbo {

// Writes all `laenge` bytes to fd, again after a short write or EINTR: 0, or the errno of the
// write that failed; EIO for a write that took no byte.
int ganz_schreiben(int fd, const void* daten, std::size_t laenge);

}  // namespace kelbo

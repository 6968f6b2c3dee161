/*
 * Writes the message and a newline to standard error, flushes, then aborts.
 */
#include "grund/abbruch.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelbo {
void programmfehler(std::string_view meldung) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(meldung.size()), meldung.data());
  std::fflush(stderr);
  std::abort();
}
}  // namespace kelbo

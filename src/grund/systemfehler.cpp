/*
 * Turns an errno value into the C library's message followed by its number.
 */
#include "grund/systemfehler.hpp"

#include <cstring>

namespace kelbo {
std::string systemfehler(int errnum) {
  char puffer[256];
  const char* text = strerror_r(errnum, puffer, sizeof puffer);  // GNU variant
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}
}  // namespace kelbo

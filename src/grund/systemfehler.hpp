#pragma once
#include <string>

namespace kelbo {
// "{} (os error {})": the C library's description of errnum, then the number.
std::string systemfehler(int errnum);
}

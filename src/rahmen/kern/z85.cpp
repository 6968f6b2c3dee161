/*
 * Encodes bytes in groups of four as five characters of ALPHABET, and builds the invoke key by
 * encoding 16 random bytes this way, which gives the 20 characters of SCHLUESSEL_LAENGE.
 */
#include "rahmen/kern/z85.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "grund/abbruch.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo::rahmen {

namespace {
constexpr char ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) programmfehler("z85: length is not a multiple of 4");
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t wert = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                         (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char gruppe[5];
    // Five base-85 digits always suffice because 85^5 exceeds 2^32; filling from index 4 down puts
    // the most significant digit first, so the bytes 0,0,0,85 give the value 85 and the digits
    // 0,0,0,1,0.
    for (int k = 4; k >= 0; --k) {
      gruppe[k] = ALPHABET[wert % 85];
      wert /= 85;
    }
    text.append(gruppe, 5);
  }
  return text;
}

std::string aufrufschluessel_erzeugen(std::string_view vorsatz) {
  std::array<std::uint8_t, 16> zufall{};
  std::size_t gelesen = 0;
  while (gelesen < zufall.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues where it stopped; an
    // interrupted call is retried, and any other failure ends as a programming error.
    ssize_t n = getrandom(zufall.data() + gelesen, zufall.size() - gelesen, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      programmfehler(std::string(vorsatz) + "keine Zufallszahlen für den Aufrufschlüssel: " + systemfehler(errno));
    }
    gelesen += static_cast<std::size_t>(n);
  }
  return z85(zufall);
}

}  // namespace kelbo::rahmen

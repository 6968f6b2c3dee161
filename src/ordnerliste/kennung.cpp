/*
 * Draws new list ids. A per-thread random key, changed after every draw, keys a SipHash-1-3 over
 * the current time, the process id and a process-wide counter. The 64-bit result becomes "o"
 * followed by ten base-36 digits. kennung_neu keeps drawing until no entry of the given list
 * already carries the id.
 */
#include "ordnerliste/kennung.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "ordnerliste/datei.hpp"

namespace kelbo {

namespace {

// SipHash with one compression and three finalisation rounds, 64-bit output.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL), v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void schreiben(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Bytes collect little-endian in rest_. Each eighth byte completes a block, which is mixed
      // in and then cleared.
      rest_ |= static_cast<std::uint64_t>(p[i]) << (8 * (laenge_ % 8));
      ++laenge_;
      if (laenge_ % 8 == 0) {
        block(rest_);
        rest_ = 0;
      }
    }
  }

  std::uint64_t ende() {
    // The last block holds the leftover bytes, with the low byte of the total length in its top
    // byte. So inputs that differ only by trailing zero bytes still hash differently.
    std::uint64_t b = rest_ | (static_cast<std::uint64_t>(laenge_ & 0xff) << 56);
    block(b);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) runde();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void runde() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    runde();
    v0_ ^= m;
  }
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t rest_ = 0;
  std::uint64_t laenge_ = 0;
};

std::atomic<std::uint64_t> kennung_zaehler{0};

template <class T>
void klein_endian(SipHash13& h, T wert, std::size_t bytes) {
  // Bytes past sizeof(T) stay zero, and exactly `bytes` bytes are fed in. The pid goes in as 4
  // bytes, the other values as 8.
  std::uint8_t b[16] = {};
  for (std::size_t i = 0; i < bytes && i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(wert >> (8 * i));
  h.schreiben(b, bytes);
}

std::string kennung_ziehen() {
  thread_local std::uint64_t schluessel[2] = {0, 0};
  thread_local bool gezogen = false;
  if (!gezogen) {
    std::random_device zufall;
    for (auto& s : schluessel) s = (static_cast<std::uint64_t>(zufall()) << 32) ^ zufall();
    gezogen = true;
  }
  SipHash13 h(schluessel[0], schluessel[1]);
  // Bumping the key means two draws in the same nanosecond on one thread still hash under
  // different keys.
  ++schluessel[0];
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The time as 128 bits, little-endian; nanoseconds since 1970 fit the low 64 bits.
  klein_endian(h, ns < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ns), 8);
  klein_endian(h, std::uint64_t{0}, 8);
  klein_endian(h, static_cast<std::uint32_t>(::getpid()), 4);
  klein_endian(h, kennung_zaehler.fetch_add(1), 8);
  std::uint64_t wert = h.ende();
  static const char ziffern[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string id = "o";
  // Digits come out least significant first: wert = 37 gives "o11" followed by eight "0". Ten
  // digits keep only the value modulo 36^10, which is below 2^64, so the higher part is dropped.
  for (int i = 0; i < 10; ++i) {
    id += ziffern[wert % 36];
    wert /= 36;
  }
  return id;
}

}  // namespace

std::string kennung_neu(const Datei& liste) {
  // Each draw changes both the key and the counter, so a taken id is followed by a fresh value
  // rather than the same one again.
  for (;;) {
    std::string id = kennung_ziehen();
    bool vergeben = std::any_of(liste.ordner.begin(), liste.ordner.end(), [&](const Eintrag& e) { return e.id == id; });
    if (!vergeben) return id;
  }
}

}  // namespace kelbo

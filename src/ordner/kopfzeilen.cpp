/*
 * Reads the headers of a write request. `kopf_wert` drops any value holding a byte outside tab and
 * visible ASCII. The other two functions build on it: one percent-decodes the path into UTF-8
 * text, the other parses the epoch as a decimal u64.
 */
#include "ordner/kopfzeilen.hpp"

#include <limits>

#include "grund/prozent.hpp"
#include "grund/utf8.hpp"
#include "grund/namen.hpp"

namespace kelbo {

namespace {

// Any byte from 0x80 up, and control bytes such as 0x7F, make the whole value count as absent.
bool kopf_byte_ok(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

}  // namespace

std::optional<std::string> kopf_wert(const Aufruf& a, std::string_view name) {
  auto v = a.kopf(name);
  if (!v) return std::nullopt;
  for (char c : *v)
    if (!kopf_byte_ok(static_cast<unsigned char>(c))) return std::nullopt;
  return v;
}

Ergebnis<std::string> schreibpfad(const Aufruf& a) {
  auto v = kopf_wert(a, "x-kelbo-pfad");
  if (!v) return fehlschlag("Kein Pfad");
  std::string pfad = utf8_text(prozent_dekodieren(*v));
  // A value that decodes to nothing but whitespace counts as missing, with the same message.
  if (nur_leerraum(pfad)) return fehlschlag("Kein Pfad");
  return pfad;
}

std::optional<std::uint64_t> kopf_epoche(const Aufruf& a) {
  auto v = kopf_wert(a, "x-kelbo-epoche");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // "+" alone leaves nothing, so it is none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Rejects before overflow. With d=6 and n=1844674407370955161, (max−6)/10 is
    // 1844674407370955160, so n is too big. With d=5 the value reaches exactly max.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace kelbo

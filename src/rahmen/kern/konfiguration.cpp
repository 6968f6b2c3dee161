/*
 * Parses a version text into Semver, strictly and from left to right. semver_lesen moves one view,
 * rest, through three zahl_lesen calls separated by dots, then through kennungen_lesen for an
 * optional "-" part and an optional "+" part. Each helper removes what it read from rest, and
 * whatever remains at the end is refused. Every error quotes the whole input text and gives the
 * reason.
 */
#include "rahmen/kern/konfiguration.hpp"

#include <limits>

namespace kelbo {

namespace {

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }
bool ist_kennungszeichen(char c) {
  return ist_ziffer(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Fehler version_falsch(std::string_view text, std::string_view grund) {
  return fehlschlag("invalid version `" + std::string(text) + "`: " + std::string(grund));
}

// Reads the longest run of digits at the start of rest; "0" is accepted but "01" is refused.
Ergebnis<std::uint64_t> zahl_lesen(std::string_view text, std::string_view& rest, std::string_view teil) {
  std::size_t n = 0;
  while (n < rest.size() && ist_ziffer(rest[n])) ++n;
  if (n == 0) return version_falsch(text, std::string(teil) + " version is not a number");
  if (n > 1 && rest[0] == '0') return version_falsch(text, std::string(teil) + " version has a leading zero");
  std::uint64_t wert = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto ziffer = static_cast<std::uint64_t>(rest[i] - '0');
    // This guards wert*10+ziffer against overflow: with wert 1844674407370955161 the bound for
    // ziffer 5 is exactly that value, so 18446744073709551615 passes, while for ziffer 6 the bound
    // drops to 1844674407370955160 and ...616 is refused.
    if (wert > (std::numeric_limits<std::uint64_t>::max() - ziffer) / 10)
      return version_falsch(text, std::string(teil) + " version is too large");
    wert = wert * 10 + ziffer;
  }
  rest.remove_prefix(n);
  return wert;
}

// Dot-separated identifiers up to `ende`; numeric ones of a pre-release carry no leading zero.
Ergebnis<std::string> kennungen_lesen(std::string_view text, std::string_view& rest, bool vorab) {
  // A pre-release stops at the first '+', which begins the build part; build metadata runs to the
  // end. For "rc.1+b5", teil is "rc.1" and rest keeps "+b5".
  std::size_t ende = vorab ? rest.find('+') : rest.size();
  if (ende == std::string_view::npos) ende = rest.size();
  std::string_view teil = rest.substr(0, ende);
  std::string_view was = vorab ? "pre-release" : "build metadata";
  std::size_t anfang = 0;
  while (true) {
    std::size_t punkt = teil.find('.', anfang);
    std::string_view kennung = teil.substr(anfang, punkt == std::string_view::npos ? teil.size() - anfang : punkt - anfang);
    // An empty identifier comes from a leading, trailing or doubled dot or from nothing after the
    // sign: "1.2.3-" and "1.2.3-rc..1" are refused.
    if (kennung.empty()) return version_falsch(text, std::string(was) + " has an empty identifier");
    bool numerisch = true;
    for (char c : kennung) {
      if (!ist_kennungszeichen(c)) return version_falsch(text, std::string(was) + " has an invalid character");
      numerisch = numerisch && ist_ziffer(c);
    }
    // Only numeric pre-release identifiers must not have a leading zero: "-01" is refused, while
    // "-0a" and "+001" pass.
    if (vorab && numerisch && kennung.size() > 1 && kennung[0] == '0')
      return version_falsch(text, "pre-release identifier has a leading zero");
    if (punkt == std::string_view::npos) break;
    anfang = punkt + 1;
  }
  rest.remove_prefix(ende);
  return std::string(teil);
}

}  // namespace

Ergebnis<Semver> semver_lesen(std::string_view text) {
  Semver v;
  std::string_view rest = text;
  // Pointers and names let one loop read all three numbers; each part after the first must follow
  // a dot, so "1.2" fails with "expected a dot".
  std::uint64_t* teile[] = {&v.major, &v.minor, &v.patch};
  const char* namen[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (rest.empty() || rest.front() != '.') return version_falsch(text, "expected a dot");
      rest.remove_prefix(1);
    }
    auto zahl = zahl_lesen(text, rest, namen[i]);
    if (!zahl) return std::move(zahl).fehler_nehmen();
    *teile[i] = *zahl;
  }
  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    auto k = kennungen_lesen(text, rest, true);
    if (!k) return std::move(k).fehler_nehmen();
    v.vorabversion = std::move(k).wert();
  }
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    auto k = kennungen_lesen(text, rest, false);
    if (!k) return std::move(k).fehler_nehmen();
    v.bau = std::move(k).wert();
  }
  if (!rest.empty()) return version_falsch(text, "unexpected character after the version");
  return v;
}

}  // namespace kelbo

/*
 * Parses address text into a Url and writes one back out as text. url_parsen trims the input and
 * drops tabs and line ends, then walks a pointer over it one code point at a time. Each Zustand
 * case reads the current code point, may step the pointer back or forward to reread or skip it,
 * and fills the Url and a shared buffer. Hosts go through host_parsen, which picks IPv6, opaque,
 * IPv4 or domain handling; domains pass through ICU's UTS #46 conversion. User, path, query and
 * fragment text is percent-encoded with the sets tested by in_satz, and serialisieren and
 * pfad_text join the fields again.
 */
#include "grund/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdlib>
#include <limits>

#include "grund/abbruch.hpp"
#include "grund/ascii.hpp"
#include "grund/prozent.hpp"

namespace kelbo {

namespace {

// Value the lookahead lambdas return for an index outside the text; no byte cast to unsigned char
// can equal it.
constexpr int ENDE = -1;

// Failure texts handed to fehlschlag, with the same wording the header lists for callers.
const char* const LEERER_HOST = "empty host";
const char* const IDNA_FEHLER = "invalid international domain name";
const char* const PORT_FEHLER = "invalid port number";
const char* const IPV4_FEHLER = "invalid IPv4 address";
const char* const IPV6_FEHLER = "invalid IPv6 address";
const char* const DOMAIN_ZEICHEN = "invalid domain character";
const char* const OHNE_BASIS = "relative URL without a base";
const char* const ZU_LANG = "URLs more than 4 GB are not supported";

// ASCII-only tests on int, so ENDE and bytes above 0x7f are never letters or digits.
bool alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ziffer(int c) { return c >= '0' && c <= '9'; }
bool hex(int c) { return ziffer(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for a c that passes hex: letters are lowered first, so 'B' and 'b' both give 11.
int hexwert(int c) { return ziffer(c) ? c - '0' : (ascii_klein(static_cast<char>(c)) - 'a' + 10); }

// Default ports of the special schemes; every other scheme, file included, gives none.
std::optional<std::uint16_t> standardport(std::string_view schema) {
  if (schema == "http" || schema == "ws") return 80;
  if (schema == "https" || schema == "wss") return 443;
  if (schema == "ftp") return 21;
  return std::nullopt;
}

// The special schemes, which take backslash as a slash, get the special authority states and must
// have a non-empty host.
bool schema_besonders(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// Percent-encode sets. Every byte >= 0x80 belongs to all of them, so encoding byte by byte
// gives the same text as encoding each code point's UTF-8 form.
enum class Satz { c0, fragment, abfrage, besondere_abfrage, pfad, benutzer };

// Bytes outside printable ASCII are in every set, and each wider set is built on a narrower one:
// benutzer includes pfad, which includes abfrage.
bool in_satz(unsigned char c, Satz satz) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (satz) {
    case Satz::c0: return false;
    case Satz::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Satz::abfrage: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Satz::besondere_abfrage: return in_satz(c, Satz::abfrage) || c == '\'';
    case Satz::pfad: return in_satz(c, Satz::abfrage) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Satz::benutzer:
      return in_satz(c, Satz::pfad) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only if satz holds a value outside the enumerators.
  return true;
}

// A byte in the set becomes %XY in upper-case hex, so a space (0x20) with the pfad set gives
// "%20"; any other byte is appended unchanged.
void kodiert_anhaengen(std::string& ziel, unsigned char c, Satz satz) {
  static constexpr char ZIFFERN[] = "0123456789ABCDEF";
  if (in_satz(c, satz)) {
    ziel += '%';
    ziel += ZIFFERN[c >> 4];
    ziel += ZIFFERN[c & 15];
  } else {
    ziel += static_cast<char>(c);
  }
}

std::string kodiert(std::string_view s, Satz satz) {
  std::string r;
  for (char c : s) kodiert_anhaengen(r, static_cast<unsigned char>(c), satz);
  return r;
}

// Checks that s is well-formed UTF-8: lead bytes 0x80 to 0xc1 and above 0xf4 are refused at once,
// and the decoded value rules out overlong three- and four-byte forms, surrogates and anything
// past U+10FFFF.
bool gueltiges_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (b < 0x80) { ++i; continue; }
    // n counts the continuation bytes still to come; cp starts with the lead byte's payload bits.
    if (b >= 0xc2 && b <= 0xdf) { n = 1; cp = b & 0x1f; }
    else if (b >= 0xe0 && b <= 0xef) { n = 2; cp = b & 0x0f; }
    else if (b >= 0xf0 && b <= 0xf4) { n = 3; cp = b & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut short by the end of the text is invalid.
      if (i + k >= s.size()) return false;
      auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (f & 0x3f);
    }
    // Example: e0 80 80 decodes to 0, below 0x800 and so overlong, and fails; ed a0 80 decodes to
    // 0xd800, a surrogate, and fails too.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += n + 1;
  }
  return true;
}

// Code points that may not appear in an opaque host; the domain check below uses them as well.
bool verbotener_host_code(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse every other C0 control, '%' and DEL; the check runs on the ASCII result of
// the conversion.
bool verbotener_domain_code(unsigned char c) {
  return verbotener_host_code(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// --- IPv4 -----------------------------------------------------------------------------------

// A part of an IPv4 address: decimal, octal with a leading 0, hex with 0x. Saturates well above
// 2^32 so that any too-large value stays too large.
std::optional<std::uint64_t> ipv4_zahl(std::string_view s) {
  // An empty part is not a number, so callers fail on it.
  if (s.empty()) return std::nullopt;
  int basis = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    basis = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    basis = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" or "0X" leaves nothing after its prefix, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t wert = 0;
  for (char c : s) {
    int z;
    if (basis == 16 && hex(c)) z = hexwert(c);
    else if (basis == 10 && ziffer(c)) z = c - '0';
    else if (basis == 8 && c >= '0' && c <= '7') z = c - '0';
    else return std::nullopt;
    // Growth stops once the value passes 2^40, so a long run of digits cannot overflow 64 bits yet
    // stays above any valid part; the digits after that point are still checked.
    if (wert < (std::uint64_t{1} << 40)) wert = wert * static_cast<std::uint64_t>(basis) + static_cast<std::uint64_t>(z);
  }
  return wert;
}

// Splits at every separator and keeps empty pieces: "a..b." gives "a", "", "b", "", and an empty s
// gives one empty piece.
std::vector<std::string_view> teilen(std::string_view s, char trenner) {
  std::vector<std::string_view> teile;
  std::size_t anfang = 0;
  for (;;) {
    auto pos = s.find(trenner, anfang);
    if (pos == std::string_view::npos) {
      teile.push_back(s.substr(anfang));
      return teile;
    }
    teile.push_back(s.substr(anfang, pos - anfang));
    anfang = pos + 1;
  }
}

// Decides whether a converted domain is read as IPv4: the last label, after one empty trailing
// label is dropped, is all decimal digits or parses as an IPv4 number. "example.1." counts,
// "example.com" does not.
bool endet_mit_zahl(std::string_view s) {
  auto teile = teilen(s, '.');
  if (teile.back().empty()) {
    // A domain with no dot and nothing in it has no last label.
    if (teile.size() == 1) return false;
    teile.pop_back();
  }
  auto letzter = teile.back();
  if (!letzter.empty()) {
    bool nur_ziffern = true;
    for (char c : letzter) nur_ziffern = nur_ziffern && ziffer(c);
    if (nur_ziffern) return true;
  }
  return ipv4_zahl(letzter).has_value();
}

Ergebnis<std::string> ipv4_parsen(std::string_view s) {
  auto teile = teilen(s, '.');
  // One trailing dot is allowed and dropped; an empty part anywhere else fails in ipv4_zahl.
  if (teile.back().empty() && teile.size() > 1) teile.pop_back();
  if (teile.size() > 4) return fehlschlag(IPV4_FEHLER);
  std::vector<std::uint64_t> zahlen;
  for (auto t : teile) {
    auto z = ipv4_zahl(t);
    if (!z) return fehlschlag(IPV4_FEHLER);
    zahlen.push_back(*z);
  }
  for (std::size_t i = 0; i + 1 < zahlen.size(); ++i)
    if (zahlen[i] > 255) return fehlschlag(IPV4_FEHLER);
  // With four parts the last must be below 2^8, with a single part below 2^32.
  if (zahlen.back() >= (std::uint64_t{1} << (8 * (5 - zahlen.size())))) return fehlschlag(IPV4_FEHLER);
  std::uint64_t adresse = zahlen.back();
  for (std::size_t i = 0; i + 1 < zahlen.size(); ++i) adresse += zahlen[i] << (8 * (3 - i));
  std::string r;
  // Written as four decimal bytes, highest first.
  for (int i = 3; i >= 0; --i) {
    r += std::to_string((adresse >> (8 * i)) & 255);
    if (i) r += '.';
  }
  return r;
}

// --- IPv6 -----------------------------------------------------------------------------------

Ergebnis<std::string> ipv6_parsen(std::string_view s) {
  // Pieces are stored in the order read; kompression keeps the piece index where "::" stood, and
  // the pieces after it are moved to the end once all are read.
  std::array<std::uint16_t, 8> adresse{};
  std::size_t stueck = 0;
  std::optional<std::size_t> kompression;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : ENDE; };
  // A leading colon is allowed only as the first half of "::".
  if (c(p) == ':') {
    if (c(p + 1) != ':') return fehlschlag(IPV6_FEHLER);
    p += 2;
    // stueck and kompression both become 1, leaving piece 0 as zero.
    kompression = ++stueck;
  }
  while (c(p) != ENDE) {
    // A ninth piece is one too many.
    if (stueck == 8) return fehlschlag(IPV6_FEHLER);
    if (c(p) == ':') {
      // A second "::" is refused.
      if (kompression) return fehlschlag(IPV6_FEHLER);
      ++p;
      kompression = ++stueck;
      continue;
    }
    unsigned wert = 0, laenge = 0;
    // At most four hex digits make one piece; a fifth digit is left unread, and the checks below
    // then fail on it.
    while (laenge < 4 && hex(c(p))) {
      wert = wert * 16 + static_cast<unsigned>(hexwert(c(p)));
      ++p;
      ++laenge;
    }
    // A dot means the digits just read begin an embedded IPv4 address: the pointer steps back over
    // them and they are read again as decimal.
    if (c(p) == '.') {
      if (laenge == 0) return fehlschlag(IPV6_FEHLER);
      p -= laenge;
      // The dotted part fills two pieces, so at most six may come before it.
      if (stueck > 6) return fehlschlag(IPV6_FEHLER);
      int gesehen = 0;
      while (c(p) != ENDE) {
        int teil = -1;
        if (gesehen > 0) {
          if (c(p) == '.' && gesehen < 4) ++p;
          else return fehlschlag(IPV6_FEHLER);
        }
        if (!ziffer(c(p))) return fehlschlag(IPV6_FEHLER);
        while (ziffer(c(p))) {
          int z = c(p) - '0';
          // teil -1 means no digit yet; a part that starts with 0 may have no further digit, so
          // "01" fails.
          if (teil == -1) teil = z;
          else if (teil == 0) return fehlschlag(IPV6_FEHLER);
          else teil = teil * 10 + z;
          if (teil > 255) return fehlschlag(IPV6_FEHLER);
          ++p;
        }
        adresse[stueck] = static_cast<std::uint16_t>(adresse[stueck] * 0x100 + teil);
        ++gesehen;
        if (gesehen == 2 || gesehen == 4) ++stueck;
      }
      if (gesehen != 4) return fehlschlag(IPV6_FEHLER);
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon at the very end is refused.
      if (c(p) == ENDE) return fehlschlag(IPV6_FEHLER);
    } else if (c(p) != ENDE) {
      return fehlschlag(IPV6_FEHLER);
    }
    adresse[stueck++] = static_cast<std::uint16_t>(wert);
  }
  // Moves the pieces after "::" to the end of the eight, with zeros between. Example: "1::2"
  // stores 1 at index 0 and 2 at index 2 with kompression 2 and stueck 3; tausch is 1, so index 2
  // swaps with index 7, giving 1:0:0:0:0:0:0:2.
  if (kompression) {
    std::size_t tausch = stueck - *kompression;
    stueck = 7;
    while (stueck != 0 && tausch > 0) {
      std::swap(adresse[stueck], adresse[*kompression + tausch - 1]);
      --stueck;
      --tausch;
    }
  } else if (stueck != 8) {
    return fehlschlag(IPV6_FEHLER);
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::size_t lauf_anfang = 8, lauf_laenge = 1;
  for (std::size_t i = 0; i < 8;) {
    if (adresse[i] != 0) { ++i; continue; }
    std::size_t j = i;
    while (j < 8 && adresse[j] == 0) ++j;
    // Strictly greater, so of two equal runs the first one wins.
    if (j - i > lauf_laenge) {
      lauf_anfang = i;
      lauf_laenge = j - i;
    }
    i = j;
  }
  static constexpr char ZIFFERN[] = "0123456789abcdef";
  std::string r = "[";
  bool ignorieren = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the remaining zero pieces of the compressed run.
    if (ignorieren && adresse[i] == 0) continue;
    ignorieren = false;
    if (i == lauf_anfang) {
      // Mid-address, this ':' and the one written after the previous piece together make "::"; at
      // index 0 both colons are written here.
      r += i == 0 ? "::" : ":";
      ignorieren = true;
      continue;
    }
    std::string teil;
    std::uint16_t w = adresse[i];
    // Lower-case hex without leading zeros; a zero piece outside the run prints as "0".
    do {
      teil.insert(teil.begin(), ZIFFERN[w & 15]);
      w = static_cast<std::uint16_t>(w >> 4);
    } while (w);
    r += teil;
    if (i != 7) r += ':';
  }
  return r + "]";
}

// --- Domains --------------------------------------------------------------------------------

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// True when any dot-separated label begins with "xn--" in any case, which sends even an all-ASCII
// name through ICU.
bool ein_label_beginnt_mit_xn(std::string_view domain) {
  for (auto label : teilen(domain, '.'))
    if (label.size() >= 4 && gleich_ohne_fall(label.substr(0, 4), "xn--")) return true;
  return false;
}

// ICU reports the findings of the checks that the URL Standard turns off as well.
constexpr std::uint32_t ABGESCHALTETE_PRUEFUNGEN = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 non-transitional with CheckBidi and CheckJoiners; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. The converter is immutable, so every thread shares the one.
const UIDNA* uts46_wandler() {
  // A function-local static is built once, on the first call, and C++ runs its initialisation only
  // once across threads; an open failure is handed to programmfehler with ICU's error name.
  static const struct Wandler {
    UIDNA* idna = nullptr;
    Wandler() {
      UErrorCode status = U_ZERO_ERROR;
      idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                 UIDNA_CHECK_CONTEXTJ,
                             &status);
      if (U_FAILURE(status)) programmfehler(std::string("UTS #46 converter unavailable: ") + u_errorName(status));
    }
    // Closed when static objects are destroyed at program exit.
    ~Wandler() { uidna_close(idna); }
  } wandler;
  return wandler.idna;
}

using Uts46Schritt = std::int32_t (*)(const UIDNA*, const char*, std::int32_t, char*, std::int32_t, UIDNAInfo*,
                                      UErrorCode*);

// One ICU pass over a whole name, none when a check that is on fails. `gemeldet` gets every
// error ICU found.
std::optional<std::string> uts46(Uts46Schritt schritt, std::string_view name, std::uint32_t& gemeldet) {
  // ICU counts in int32_t.
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) return std::nullopt;
  // First guess at the output size; on overflow ICU reports the length it needs, and the second
  // pass allocates exactly that.
  std::string aus(name.size() * 2 + 16, '\0');
  for (int versuch = 0; versuch < 2; ++versuch) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t laenge = schritt(uts46_wandler(), name.data(), static_cast<int32_t>(name.size()), aus.data(),
                                   static_cast<int32_t>(aus.size()), &info, &status);
    // Only the first overflow is retried; a second one leaves the loop and fails.
    if (status == U_BUFFER_OVERFLOW_ERROR && laenge > 0) {
      aus.assign(static_cast<std::size_t>(laenge), '\0');
      continue;
    }
    // Set only on a pass that needed no retry, so the caller sees the findings of the finished
    // conversion.
    gemeldet = info.errors;
    // Errors from the checks the URL Standard turns off are ignored; any other error bit, or an
    // ICU failure status, fails the name.
    if (U_FAILURE(status) || (info.errors & ~ABGESCHALTETE_PRUEFUNGEN) != 0) return std::nullopt;
    aus.resize(static_cast<std::size_t>(laenge));
    return aus;
  }
  return std::nullopt;
}

// Domain to ASCII. An ASCII name without A-labels only needs lower case; any other name goes
// through ToASCII whole, so that the bidi rule sees every label. A decoded label may itself begin
// with "xn--": the web engine takes such a host, and the policy must judge the host it loads. The
// result may hold no forbidden domain code point: a NUL or "/" inside a non-ASCII label comes out
// of the conversion unchanged.
Ergebnis<std::string> domain_nach_ascii(std::string_view domain) {
  std::optional<std::string> ergebnis;
  // Example: "ExAmple.COM" takes the short path and becomes "example.com"; a non-ASCII name or
  // "xn--abc.de" goes through ICU.
  if (ascii(domain) && !ein_label_beginnt_mit_xn(domain)) {
    ergebnis = ascii_klein(domain);
  } else {
    std::uint32_t gemeldet = 0;
    ergebnis = uts46(uidna_nameToASCII_UTF8, domain, gemeldet);
  }
  // An empty result, as from an empty input, counts as an IDNA failure.
  if (!ergebnis || ergebnis->empty()) return fehlschlag(IDNA_FEHLER);
  for (char c : *ergebnis)
    if (verbotener_domain_code(static_cast<unsigned char>(c))) return fehlschlag(DOMAIN_ZEICHEN);
  return std::move(*ergebnis);
}

// Chooses the host kind: bracketed text is IPv6; opaque hosts, used for non-special schemes, are
// only checked and percent-encoded; any other host is percent-decoded, checked as UTF-8, converted
// to ASCII and read as IPv4 when its last label looks numeric.
Ergebnis<std::string> host_parsen(std::string_view eingabe, bool opak) {
  if (!eingabe.empty() && eingabe.front() == '[') {
    // "[]" passes this check and reaches ipv6_parsen with empty text, which fails there for having
    // no pieces.
    if (eingabe.back() != ']' || eingabe.size() < 2) return fehlschlag(IPV6_FEHLER);
    return ipv6_parsen(eingabe.substr(1, eingabe.size() - 2));
  }
  if (opak) {
    for (char c : eingabe)
      if (verbotener_host_code(static_cast<unsigned char>(c))) return fehlschlag(DOMAIN_ZEICHEN);
    // Only C0 controls and non-ASCII bytes are encoded; the forbidden code points were refused
    // above.
    return kodiert(eingabe, Satz::c0);
  }
  // Decoding comes first, so "%41" in a host is read as 'A' and then lowered.
  std::string domain = prozent_dekodieren(eingabe);
  if (!gueltiges_utf8(domain)) return fehlschlag(IDNA_FEHLER);
  auto ascii_domain = domain_nach_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  if (endet_mit_zahl(*ascii_domain)) return ipv4_parsen(*ascii_domain);
  return ascii_domain;
}

// --- Paths ----------------------------------------------------------------------------------

bool laufwerk(std::string_view s) { return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normales_laufwerk(std::string_view s) { return s.size() == 2 && alpha(s[0]) && s[1] == ':'; }

// True for a drive letter at the start of s that is either the whole text or followed by a slash,
// backslash, '?' or '#': "c:/x" is one, "c:x" is not.
bool beginnt_mit_laufwerk(std::string_view s) {
  if (s.size() < 2 || !laufwerk(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Single and double dot segments, including percent-encoded dots in either case, such as ".%2E".
bool ein_punkt(std::string_view s) { return s == "." || gleich_ohne_fall(s, "%2e"); }
bool zwei_punkte(std::string_view s) {
  return s == ".." || gleich_ohne_fall(s, ".%2e") || gleich_ohne_fall(s, "%2e.") || gleich_ohne_fall(s, "%2e%2e");
}

// Removes the last segment, except that a file URL keeps a lone normalised drive letter such as
// "c:".
void pfad_kuerzen(Url& url) {
  if (url.schema == "file" && url.pfad.size() == 1 && normales_laufwerk(url.pfad[0])) return;
  if (!url.pfad.empty()) url.pfad.pop_back();
}

bool tab_oder_zeilenende(char c) { return c == '\t' || c == '\n' || c == '\r'; }
// Leading and trailing C0 controls and spaces are trimmed, while tabs and line ends are dropped
// anywhere in the text.
bool c0_oder_leer(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Parser states; each case in url_parsen reads the current code point and may hand it to the next
// state by stepping the pointer back.
enum class Zustand {
  schema_anfang, schema, ohne_schema, besonders_relativ_oder_autoritaet, pfad_oder_autoritaet,
  relativ, relativ_schraeg, besondere_autoritaet_schraegen, besondere_autoritaet_ohne_schraegen,
  autoritaet, host, port, datei, datei_schraeg, datei_host, pfad_anfang, pfad, opaker_pfad,
  abfrage, fragment,
};

}  // namespace

bool Url::besonders() const { return schema_besonders(schema); }

// An opaque path is returned as stored; otherwise each segment gets a leading slash, so an empty
// list gives "" and [""] gives "/".
std::string Url::pfad_text() const {
  if (opaker_pfad) return *opaker_pfad;
  std::string r;
  for (const auto& s : pfad) r += "/" + s;
  return r;
}

// Credentials are written only with a host, and the ':' only when there is a password.
std::string Url::serialisieren() const {
  std::string r = schema + ":";
  if (host) {
    r += "//";
    if (!benutzer.empty() || !passwort.empty()) {
      r += benutzer;
      if (!passwort.empty()) r += ":" + passwort;
      r += "@";
    }
    r += *host;
    if (port) r += ":" + std::to_string(*port);
  } else if (!opaker_pfad && pfad.size() > 1 && pfad[0].empty()) {
    r += "/.";
  }
  r += pfad_text();
  if (abfrage) r += "?" + *abfrage;
  if (fragment) r += "#" + *fragment;
  return r;
}

Ergebnis<Url> url_parsen(std::string_view roh, const Url* basis) {
  // Longer text is refused before anything is copied.
  if (roh.size() > std::numeric_limits<std::uint32_t>::max()) return fehlschlag(ZU_LANG);

  while (!roh.empty() && c0_oder_leer(roh.front())) roh.remove_prefix(1);
  while (!roh.empty() && c0_oder_leer(roh.back())) roh.remove_suffix(1);
  std::string text;
  text.reserve(roh.size());
  for (char c : roh)
    if (!tab_oder_zeilenende(c)) text += c;
  const std::string_view ein(text);

  Url url;
  Zustand zustand = Zustand::schema_anfang;
  std::string puffer;
  // at_gesehen: an '@' was met in the authority; in_klammern: inside "[...]", where ':' does not
  // start the port; passwort_gesehen: the first ':' of the credentials was passed.
  bool at_gesehen = false, in_klammern = false, passwort_gesehen = false;

  // The pointer may step to -1 (start over) and one past the end (EOF).
  std::ptrdiff_t p = 0;
  const auto n = static_cast<std::ptrdiff_t>(ein.size());
  // Returns the byte at i, or ENDE outside the text, so states can look one past either end.
  auto zeichen = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(ein[static_cast<std::size_t>(i)]) : ENDE;
  };
  // The text after the current code point, empty at or near the end.
  auto rest = [&]() -> std::string_view {
    return p + 1 < n ? ein.substr(static_cast<std::size_t>(p + 1)) : std::string_view{};
  };
  // The text from the current code point on, empty once the pointer is past the end.
  auto ab_hier = [&]() -> std::string_view {
    return p < n ? ein.substr(static_cast<std::size_t>(p)) : std::string_view{};
  };

  // Each case ends with break and the loop's ++p then moves on; a state that steps p back makes
  // the next state see the same code point again.
  for (;; ++p) {
    const int c = zeichen(p);
    switch (zustand) {
      case Zustand::schema_anfang:
        if (alpha(c)) {
          puffer += ascii_klein(static_cast<char>(c));
          zustand = Zustand::schema;
        } else {
          zustand = Zustand::ohne_schema;
          --p;
        }
        break;

      case Zustand::schema:
        if (alpha(c) || ziffer(c) || c == '+' || c == '-' || c == '.') {
          puffer += ascii_klein(static_cast<char>(c));
        } else if (c == ':') {
          url.schema = std::move(puffer);
          puffer.clear();
          if (url.schema == "file") {
            zustand = Zustand::datei;
          } else if (url.besonders() && basis && basis->schema == url.schema) {
            zustand = Zustand::besonders_relativ_oder_autoritaet;
          } else if (url.besonders()) {
            zustand = Zustand::besondere_autoritaet_schraegen;
          } else if (rest().starts_with('/')) {
            zustand = Zustand::pfad_oder_autoritaet;
            ++p;
          } else {
            // Anything else, such as "mailto:x", gets an opaque path.
            url.opaker_pfad = "";
            zustand = Zustand::opaker_pfad;
          }
        } else {
          puffer.clear();
          zustand = Zustand::ohne_schema;
          // Not a scheme after all: the next pass starts again at the first code point, in the
          // no-scheme state.
          p = -1;
        }
        break;

      case Zustand::ohne_schema:
        // With no base, or a base with an opaque path, only a bare fragment can be resolved.
        if (!basis || (basis->opaker_pfad && c != '#')) return fehlschlag(OHNE_BASIS);
        if (basis->opaker_pfad && c == '#') {
          url.schema = basis->schema;
          url.opaker_pfad = basis->opaker_pfad;
          url.abfrage = basis->abfrage;
          url.fragment = "";
          zustand = Zustand::fragment;
        } else if (basis->schema != "file") {
          zustand = Zustand::relativ;
          --p;
        } else {
          zustand = Zustand::datei;
          --p;
        }
        break;

      case Zustand::besonders_relativ_oder_autoritaet:
        if (c == '/' && rest().starts_with('/')) {
          zustand = Zustand::besondere_autoritaet_ohne_schraegen;
          ++p;
        } else {
          zustand = Zustand::relativ;
          --p;
        }
        break;

      case Zustand::pfad_oder_autoritaet:
        if (c == '/') {
          zustand = Zustand::autoritaet;
        } else {
          zustand = Zustand::pfad;
          --p;
        }
        break;

      // Takes the base's scheme, then either goes to the slash states or copies the base's
      // authority, path and query; a new path segment replaces the base's last one through
      // pfad_kuerzen.
      case Zustand::relativ:
        url.schema = basis->schema;
        if (c == '/' || (url.besonders() && c == '\\')) {
          zustand = Zustand::relativ_schraeg;
        } else {
          url.benutzer = basis->benutzer;
          url.passwort = basis->passwort;
          url.host = basis->host;
          url.port = basis->port;
          url.pfad = basis->pfad;
          url.abfrage = basis->abfrage;
          if (c == '?') {
            url.abfrage = "";
            zustand = Zustand::abfrage;
          } else if (c == '#') {
            url.fragment = "";
            zustand = Zustand::fragment;
          } else if (c != ENDE) {
            url.abfrage.reset();
            pfad_kuerzen(url);
            zustand = Zustand::pfad;
            --p;
          }
        }
        break;

      case Zustand::relativ_schraeg:
        if (url.besonders() && (c == '/' || c == '\\')) {
          zustand = Zustand::besondere_autoritaet_ohne_schraegen;
        } else if (c == '/') {
          zustand = Zustand::autoritaet;
        } else {
          // A single slash keeps the base's authority but starts a fresh path.
          url.benutzer = basis->benutzer;
          url.passwort = basis->passwort;
          url.host = basis->host;
          url.port = basis->port;
          zustand = Zustand::pfad;
          --p;
        }
        break;

      case Zustand::besondere_autoritaet_schraegen:
        // Steps over "//" when present; otherwise the code point is read again, so
        // "http:example.com" still gets an authority.
        zustand = Zustand::besondere_autoritaet_ohne_schraegen;
        if (c == '/' && rest().starts_with('/')) ++p;
        else --p;
        break;

      case Zustand::besondere_autoritaet_ohne_schraegen:
        // Any further slashes or backslashes are skipped.
        if (c != '/' && c != '\\') {
          zustand = Zustand::autoritaet;
          --p;
        }
        break;

      case Zustand::autoritaet:
        // At each '@' the text so far is credentials: an earlier '@' is kept as "%40", the first
        // ':' splits user from password, and bytes are encoded with the benutzer set. Example:
        // "a:b@c@host" gives user "a" and password "b%40c".
        if (c == '@') {
          if (at_gesehen) puffer.insert(0, "%40");
          at_gesehen = true;
          for (char b : puffer) {
            if (b == ':' && !passwort_gesehen) {
              passwort_gesehen = true;
              continue;
            }
            kodiert_anhaengen(passwort_gesehen ? url.passwort : url.benutzer, static_cast<unsigned char>(b),
                              Satz::benutzer);
          }
          puffer.clear();
        } else if (c == ENDE || c == '/' || c == '?' || c == '#' || (url.besonders() && c == '\\')) {
          // An '@' with nothing after it leaves no host.
          if (at_gesehen && puffer.empty()) return fehlschlag(LEERER_HOST);
          // Steps back to where the buffered text began, so the host state rereads only what
          // followed the last '@'. Example: for "host/" the pointer moves from '/' back by five,
          // and ++p lands on 'h'.
          p -= static_cast<std::ptrdiff_t>(puffer.size()) + 1;
          puffer.clear();
          zustand = Zustand::host;
        } else {
          puffer += static_cast<char>(c);
        }
        break;

      case Zustand::host:
        // A ':' outside brackets ends the host and starts the port; inside brackets it belongs to
        // the IPv6 text.
        if (c == ':' && !in_klammern) {
          if (puffer.empty()) return fehlschlag(LEERER_HOST);
          // Non-special schemes get opaque hosts.
          auto h = host_parsen(puffer, !url.besonders());
          if (!h) return std::move(h).fehler_nehmen();
          url.host = std::move(*h);
          puffer.clear();
          zustand = Zustand::port;
        } else if (c == ENDE || c == '/' || c == '?' || c == '#' || (url.besonders() && c == '\\')) {
          --p;
          if (url.besonders() && puffer.empty()) return fehlschlag(LEERER_HOST);
          auto h = puffer.empty() ? Ergebnis<std::string>(std::string()) : host_parsen(puffer, !url.besonders());
          if (!h) return std::move(h).fehler_nehmen();
          url.host = std::move(*h);
          puffer.clear();
          zustand = Zustand::pfad_anfang;
        } else {
          if (c == '[') in_klammern = true;
          if (c == ']') in_klammern = false;
          puffer += static_cast<char>(c);
        }
        break;

      case Zustand::port:
        if (ziffer(c)) {
          puffer += static_cast<char>(c);
        } else if (c == ENDE || c == '/' || c == '?' || c == '#' || (url.besonders() && c == '\\')) {
          if (!puffer.empty()) {
            // Checked after every digit, so a long run fails before it can overflow.
            unsigned long wert = 0;
            for (char z : puffer) {
              wert = wert * 10 + static_cast<unsigned long>(z - '0');
              if (wert > 65535) return fehlschlag(PORT_FEHLER);
            }
            if (standardport(url.schema) == wert) url.port.reset();
            else url.port = static_cast<std::uint16_t>(wert);
            puffer.clear();
          }
          zustand = Zustand::pfad_anfang;
          --p;
        } else {
          // Any other character after the ':' is a port error.
          return fehlschlag(PORT_FEHLER);
        }
        break;

      case Zustand::datei:
        // A file URL always has a host, empty unless a later state sets one.
        url.schema = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          zustand = Zustand::datei_schraeg;
        } else if (basis && basis->schema == "file") {
          url.host = basis->host;
          url.pfad = basis->pfad;
          url.abfrage = basis->abfrage;
          if (c == '?') {
            url.abfrage = "";
            zustand = Zustand::abfrage;
          } else if (c == '#') {
            url.fragment = "";
            zustand = Zustand::fragment;
          } else if (c != ENDE) {
            url.abfrage.reset();
            // A path that starts with a drive letter replaces the whole base path instead of only
            // its last segment.
            if (!beginnt_mit_laufwerk(ab_hier())) pfad_kuerzen(url);
            else url.pfad.clear();
            zustand = Zustand::pfad;
            --p;
          }
        } else {
          zustand = Zustand::pfad;
          --p;
        }
        break;

      case Zustand::datei_schraeg:
        if (c == '/' || c == '\\') {
          zustand = Zustand::datei_host;
        } else {
          if (basis && basis->schema == "file") {
            url.host = basis->host;
            if (!beginnt_mit_laufwerk(ab_hier()) && !basis->pfad.empty() && normales_laufwerk(basis->pfad[0]))
              url.pfad.push_back(basis->pfad[0]);
          }
          zustand = Zustand::pfad;
          --p;
        }
        break;

      case Zustand::datei_host:
        if (c == ENDE || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (laufwerk(puffer)) {
            // The buffer stays: the path state takes it as the drive letter.
            zustand = Zustand::pfad;
          } else if (puffer.empty()) {
            url.host = "";
            zustand = Zustand::pfad_anfang;
          } else {
            auto h = host_parsen(puffer, false);
            if (!h) return std::move(h).fehler_nehmen();
            // "localhost" is stored as the empty host.
            url.host = *h == "localhost" ? std::string() : std::move(*h);
            puffer.clear();
            zustand = Zustand::pfad_anfang;
          }
        } else {
          puffer += static_cast<char>(c);
        }
        break;

      case Zustand::pfad_anfang:
        // Special schemes always enter the path state, skipping one leading slash or backslash.
        if (url.besonders()) {
          zustand = Zustand::pfad;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.abfrage = "";
          zustand = Zustand::abfrage;
        } else if (c == '#') {
          url.fragment = "";
          zustand = Zustand::fragment;
        } else if (c != ENDE) {
          zustand = Zustand::pfad;
          if (c != '/') --p;
        }
        break;

      case Zustand::pfad: {
        const bool schraeg = c == '/' || (url.besonders() && c == '\\');
        if (c == ENDE || schraeg || c == '?' || c == '#') {
          // ".." drops the last segment, and when it ends the path an empty segment follows so the
          // result ends in a slash. Example: "/a/b/.." gives ["a", ""], printed "/a/".
          if (zwei_punkte(puffer)) {
            pfad_kuerzen(url);
            if (!schraeg) url.pfad.emplace_back();
          } else if (ein_punkt(puffer) && !schraeg) {
            url.pfad.emplace_back();
          } else if (!ein_punkt(puffer)) {
            // A drive letter as the first segment of a file path is normalised to use ':'.
            if (url.schema == "file" && url.pfad.empty() && laufwerk(puffer)) puffer[1] = ':';
            url.pfad.push_back(puffer);
          }
          puffer.clear();
          if (c == '?') {
            url.abfrage = "";
            zustand = Zustand::abfrage;
          } else if (c == '#') {
            url.fragment = "";
            zustand = Zustand::fragment;
          }
        } else {
          // Other code points are encoded with the pfad set as they are buffered.
          kodiert_anhaengen(puffer, static_cast<unsigned char>(c), Satz::pfad);
        }
        break;
      }

      case Zustand::opaker_pfad:
        if (c == '?') {
          url.abfrage = "";
          zustand = Zustand::abfrage;
        } else if (c == '#') {
          url.fragment = "";
          zustand = Zustand::fragment;
        } else if (c == ' ') {
          auto r = rest();
          *url.opaker_pfad += (r.starts_with('?') || r.starts_with('#')) ? "%20" : " ";
        } else if (c != ENDE) {
          kodiert_anhaengen(*url.opaker_pfad, static_cast<unsigned char>(c), Satz::c0);
        }
        break;

      case Zustand::abfrage:
        if (c == '#' || c == ENDE) {
          *url.abfrage += kodiert(puffer, url.besonders() ? Satz::besondere_abfrage : Satz::abfrage);
          puffer.clear();
          if (c == '#') {
            url.fragment = "";
            zustand = Zustand::fragment;
          }
        } else {
          puffer += static_cast<char>(c);
        }
        break;

      case Zustand::fragment:
        // The fragment takes everything up to the end, '#' included.
        if (c != ENDE) kodiert_anhaengen(*url.fragment, static_cast<unsigned char>(c), Satz::fragment);
        break;
    }
    // Stops once a state has handled ENDE without stepping back; a state that steps back from ENDE
    // makes the next one see ENDE again.
    if (p >= n) break;
  }
  return url;
}

}  // namespace kelbo

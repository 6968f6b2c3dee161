#include "rahmen/kern/konfiguration.hpp"

#include <zlib.h>

#include <cstring>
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

Ergebnis<std::uint64_t> zahl_lesen(std::string_view text, std::string_view& rest, std::string_view teil) {
  std::size_t n = 0;
  while (n < rest.size() && ist_ziffer(rest[n])) ++n;
  if (n == 0) return version_falsch(text, std::string(teil) + " version is not a number");
  if (n > 1 && rest[0] == '0') return version_falsch(text, std::string(teil) + " version has a leading zero");
  std::uint64_t wert = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto ziffer = static_cast<std::uint64_t>(rest[i] - '0');
    if (wert > (std::numeric_limits<std::uint64_t>::max() - ziffer) / 10)
      return version_falsch(text, std::string(teil) + " version is too large");
    wert = wert * 10 + ziffer;
  }
  rest.remove_prefix(n);
  return wert;
}

// Dot-separated identifiers up to `ende`; numeric ones of a pre-release carry no leading zero.
Ergebnis<std::string> kennungen_lesen(std::string_view text, std::string_view& rest, bool vorab) {
  std::size_t ende = vorab ? rest.find('+') : rest.size();
  if (ende == std::string_view::npos) ende = rest.size();
  std::string_view teil = rest.substr(0, ende);
  std::string_view was = vorab ? "pre-release" : "build metadata";
  std::size_t anfang = 0;
  while (true) {
    std::size_t punkt = teil.find('.', anfang);
    std::string_view kennung = teil.substr(anfang, punkt == std::string_view::npos ? teil.size() - anfang : punkt - anfang);
    if (kennung.empty()) return version_falsch(text, std::string(was) + " has an empty identifier");
    bool numerisch = true;
    for (char c : kennung) {
      if (!ist_kennungszeichen(c)) return version_falsch(text, std::string(was) + " has an invalid character");
      numerisch = numerisch && ist_ziffer(c);
    }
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

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

Fehler png_falsch(std::string_view grund) { return fehlschlag("invalid PNG: " + std::string(grund)); }

}  // namespace

Ergebnis<Rgba> png_dekodieren(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signatur[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), signatur, 8) != 0) return png_falsch("no signature");

  std::uint32_t breite = 0, hoehe = 0;
  int farbtyp = -1;
  std::vector<std::uint8_t> palette, transparenz, idat;
  bool ende = false;
  std::size_t pos = 8;
  while (!ende) {
    if (png.size() - pos < 12) return png_falsch("truncated chunk");
    std::uint32_t laenge = be32(&png[pos]);
    if (laenge > png.size() - pos - 12) return png_falsch("truncated chunk");
    const std::uint8_t* typ = &png[pos + 4];
    const std::uint8_t* daten = typ + 4;
    auto crc = crc32(0L, typ, 4 + laenge);
    if (crc != be32(daten + laenge)) return png_falsch("chunk checksum mismatch");
    std::string_view name(reinterpret_cast<const char*>(typ), 4);
    if (name == "IHDR") {
      if (laenge != 13) return png_falsch("bad header");
      breite = be32(daten);
      hoehe = be32(daten + 4);
      int tiefe = daten[8];
      farbtyp = daten[9];
      if (tiefe != 8) return png_falsch("only bit depth 8 is supported");
      if (farbtyp != 0 && farbtyp != 2 && farbtyp != 3 && farbtyp != 4 && farbtyp != 6)
        return png_falsch("unknown colour type");
      if (daten[10] != 0 || daten[11] != 0) return png_falsch("unknown compression or filter method");
      if (daten[12] != 0) return png_falsch("interlaced images are not supported");
      if (breite == 0 || hoehe == 0 || breite > 16384 || hoehe > 16384) return png_falsch("bad size");
    } else if (name == "PLTE") {
      palette.assign(daten, daten + laenge);
    } else if (name == "tRNS") {
      transparenz.assign(daten, daten + laenge);
    } else if (name == "IDAT") {
      idat.insert(idat.end(), daten, daten + laenge);
    } else if (name == "IEND") {
      ende = true;
    }
    pos += 12 + laenge;
  }
  if (farbtyp < 0) return png_falsch("no header");
  if (farbtyp == 3 && (palette.empty() || palette.size() % 3 != 0)) return png_falsch("missing palette");

  const std::size_t kanaele = farbtyp == 0 ? 1 : farbtyp == 2 ? 3 : farbtyp == 3 ? 1 : farbtyp == 4 ? 2 : 4;
  const std::size_t zeile = breite * kanaele;
  std::vector<std::uint8_t> roh((zeile + 1) * hoehe);
  uLongf roh_laenge = roh.size();
  if (uncompress(roh.data(), &roh_laenge, idat.data(), idat.size()) != Z_OK || roh_laenge != roh.size())
    return png_falsch("image data does not inflate to the expected size");

  // Undo the per-row filters in place; the filter byte of each row is skipped afterwards.
  std::vector<std::uint8_t> bild(zeile * hoehe);
  for (std::size_t y = 0; y < hoehe; ++y) {
    int filter = roh[y * (zeile + 1)];
    const std::uint8_t* ein = &roh[y * (zeile + 1) + 1];
    std::uint8_t* aus = &bild[y * zeile];
    const std::uint8_t* oben = y > 0 ? &bild[(y - 1) * zeile] : nullptr;
    for (std::size_t x = 0; x < zeile; ++x) {
      int a = x >= kanaele ? aus[x - kanaele] : 0;
      int b = oben ? oben[x] : 0;
      int c = (oben && x >= kanaele) ? oben[x - kanaele] : 0;
      int wert = ein[x];
      switch (filter) {
        case 0: break;
        case 1: wert += a; break;
        case 2: wert += b; break;
        case 3: wert += (a + b) / 2; break;
        case 4: wert += paeth(a, b, c); break;
        default: return png_falsch("unknown row filter");
      }
      aus[x] = static_cast<std::uint8_t>(wert);
    }
  }

  Rgba rgba{breite, hoehe, std::vector<std::uint8_t>(std::size_t{breite} * hoehe * 4)};
  for (std::size_t i = 0; i < std::size_t{breite} * hoehe; ++i) {
    const std::uint8_t* p = &bild[i * kanaele];
    std::uint8_t* q = &rgba.pixel[i * 4];
    switch (farbtyp) {
      case 0: q[0] = q[1] = q[2] = p[0]; q[3] = 255; break;
      case 4: q[0] = q[1] = q[2] = p[0]; q[3] = p[1]; break;
      case 2: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = 255; break;
      case 6: std::memcpy(q, p, 4); break;
      case 3: {
        std::size_t idx = p[0];
        if (idx * 3 + 2 >= palette.size()) return png_falsch("palette index out of range");
        q[0] = palette[idx * 3];
        q[1] = palette[idx * 3 + 1];
        q[2] = palette[idx * 3 + 2];
        q[3] = idx < transparenz.size() ? transparenz[idx] : 255;
        break;
      }
    }
  }
  return rgba;
}

}  // namespace kelbo

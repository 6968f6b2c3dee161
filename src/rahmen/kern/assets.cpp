/*
 * Serves the embedded web application. The entries are sorted by key, found by binary search, and
 * decompressed only when asked for. asset_ausliefern is the entry point: it decodes the request
 * path, tries the key and then its fallbacks, decompresses the hit with asset_entpacken, and picks
 * a content type from the leading bytes before falling back to the extension. HTML answers also
 * carry the policy from sicherheitsrichtlinie, written out by richtlinie_text in the map's key
 * order.
 */
#include "rahmen/kern/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "grund/einstellungen.hpp"
#include "grund/abbruch.hpp"
#include "grund/ascii.hpp"
#include "grund/prozent.hpp"

namespace kelbo {

AssetTabelle::AssetTabelle(std::vector<Asset> eintraege) : eintraege_(std::move(eintraege)) {
  // Sorting lets finden use binary search, and it places equal keys side by side for the check
  // below.
  std::sort(eintraege_.begin(), eintraege_.end(),
            [](const Asset& a, const Asset& b) { return a.schluessel < b.schluessel; });
  // A single pass over neighbours catches every duplicate only because the sort made equal keys
  // adjacent; a duplicate aborts through programmfehler.
  for (std::size_t i = 1; i < eintraege_.size(); ++i)
    if (eintraege_[i - 1].schluessel == eintraege_[i].schluessel)
      programmfehler("asset key twice: " + std::string(eintraege_[i].schluessel));
}

const Asset* AssetTabelle::finden(std::string_view schluessel) const {
  auto it = std::lower_bound(eintraege_.begin(), eintraege_.end(), schluessel,
                             [](const Asset& a, std::string_view k) { return a.schluessel < k; });
  // lower_bound yields the first entry not less than the key, so the entry must also compare equal
  // to count as a hit.
  if (it == eintraege_.end() || it->schluessel != schluessel) return nullptr;
  return &*it;
}

Ergebnis<std::vector<std::uint8_t>> asset_entpacken(const Asset& asset) {
  // The buffer has exactly the announced size; laenge goes in as the capacity and comes back as
  // the number of bytes actually produced.
  std::vector<std::uint8_t> aus(asset.groesse);
  std::size_t laenge = aus.size();
  // A one-byte buffer tells an empty file from a stream that holds more than announced.
  std::uint8_t probe = 0;
  auto ergebnis = BrotliDecoderDecompress(asset.komprimiert.size(), asset.komprimiert.data(), &laenge,
                                          aus.empty() ? &probe : aus.data());
  // A stream that decodes to fewer bytes than groesse still reports success but leaves laenge
  // smaller, so the size comparison is what refuses it.
  if (ergebnis != BROTLI_DECODER_RESULT_SUCCESS || laenge != asset.groesse)
    return fehlschlag("asset " + std::string(asset.schluessel) + " cannot be decoded");
  return aus;
}

Richtlinie sicherheitsrichtlinie() {
  return sicherheitsrichtlinie(einstellung::backend_host, einstellung::web_origin);
}

Richtlinie sicherheitsrichtlinie(std::string_view backend_host, std::string_view web_origin) {
  const std::string backend = "https://" + std::string(backend_host);
  const std::string backend_ws = "wss://" + std::string(backend_host);
  // A std::map orders the directives by name, whatever order they are listed in here. The backend
  // host appears in connect-src under both https and wss.
  return {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost data: blob: " + backend + " " + backend_ws + " " +
                          std::string(web_origin)},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", "'self' data: blob: " + backend},
      {"img-src", "'self' data: blob: " + backend},
      {"media-src", "'self' data: blob: " + backend},
      {"object-src", "'none'"},
      {"script-src", "'self' 'unsafe-inline' blob:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

std::string richtlinie_text(const Richtlinie& richtlinie) {
  std::string text;
  for (const auto& [name, quellen] : richtlinie) {
    // The separator goes before every directive except the first, so {"a","x"},{"b","y"} becomes
    // "a x; b y".
    if (!text.empty()) text += "; ";
    text += name;
    text += ' ';
    text += quellen;
  }
  return text;
}

namespace {

bool beginnt(std::span<const std::uint8_t> b, std::string_view muster, std::size_t ab = 0) {
  // The length check comes before memcmp so that a short buffer is never read past its end; `ab`
  // shifts the comparison to a later offset.
  if (b.size() < ab + muster.size()) return false;
  return std::memcmp(b.data() + ab, muster.data(), muster.size()) == 0;
}

// Formats with a signature that no text file starts with.
const char* typ_aus_anfang(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  // The checks run in order and the first match wins. Text formats are never detected here, so
  // they fall through to the extension.
  if (beginnt(b, "\0asm"sv)) return "application/wasm";
  if (beginnt(b, "wOF2"sv)) return "font/woff2";
  if (beginnt(b, "wOFF"sv)) return "font/woff";
  if (beginnt(b, "\0\1\0\0"sv)) return "font/ttf";
  if (beginnt(b, "OTTO"sv)) return "font/otf";
  if (beginnt(b, "ttcf"sv)) return "font/collection";
  if (beginnt(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (beginnt(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (beginnt(b, "GIF87a"sv) || beginnt(b, "GIF89a"sv)) return "image/gif";
  // "RIFF" alone is not enough; "WEBP" must also stand at offset 8 before the bytes count as WebP.
  if (beginnt(b, "RIFF"sv) && beginnt(b, "WEBP"sv, 8)) return "image/webp";
  if (beginnt(b, "ftypavif"sv, 4) || beginnt(b, "ftypavis"sv, 4)) return "image/avif";
  if (beginnt(b, "\0\0\1\0"sv)) return "image/x-icon";
  if (beginnt(b, "PK\3\4"sv) || beginnt(b, "PK\5\6"sv)) return "application/zip";
  if (beginnt(b, "\x1f\x8b"sv)) return "application/gzip";
  if (beginnt(b, "7z\xbc\xaf\x27\x1c"sv)) return "application/x-7z-compressed";
  if (beginnt(b, "%PDF-"sv)) return "application/pdf";
  return nullptr;
}

struct Endung {
  std::string_view endung;
  std::string_view typ;
};

// Extensions are in lower case and searched front to back; every text type carries charset utf-8.
constexpr std::array<Endung, 37> endungen{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml"},
    {"py", "text/x-python; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"whl", "application/zip"},
    {"tar", "application/x-tar"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

std::string_view typ_aus_endung(std::string_view schluessel) {
  // When the key has no '/', rfind returns npos and npos + 1 wraps to 0, so the whole key is kept.
  // For example, "/js/App.MIN.JS" gives the name "App.MIN.JS", the extension "JS", lowered to
  // "js", and so text/javascript.
  auto name = schluessel.substr(schluessel.rfind('/') + 1);
  auto punkt = name.rfind('.');
  // A name with no dot, or ending in a dot (an empty extension), matches no entry and gets
  // application/octet-stream.
  if (punkt == std::string_view::npos) return "application/octet-stream";
  std::string endung = ascii_klein(name.substr(punkt + 1));
  for (const auto& e : endungen)
    if (e.endung == endung) return e.typ;
  return "application/octet-stream";
}

}  // namespace

std::string inhaltstyp(std::string_view schluessel, std::span<const std::uint8_t> anfang) {
  // A recognised signature overrides the extension: a ".txt" key whose bytes begin like a PNG is
  // served as image/png.
  if (const char* t = typ_aus_anfang(anfang)) return t;
  return std::string(typ_aus_endung(schluessel));
}

Ergebnis<AssetAntwort> asset_ausliefern(const AssetTabelle& tabelle, const Richtlinie& richtlinie,
                                        std::string_view pfad) {
  // Only one trailing slash is removed, before percent-decoding, so "/docs/" is looked up the same
  // way as "/docs".
  if (!pfad.empty() && pfad.back() == '/') pfad.remove_suffix(1);
  std::string schluessel = prozent_dekodieren(pfad);
  // An empty path means index.html. A leading '/' is dropped because every candidate below adds it
  // back.
  if (schluessel.empty())
    schluessel = "index.html";
  else if (schluessel.front() == '/')
    schluessel.erase(0, 1);

  const Asset* gefunden = nullptr;
  // For "docs" the lookups are "/docs", "/docs.html", "/docs/index.html", then "/index.html". Any
  // unknown path therefore ends at the index page, and ASSET_NICHT_GEFUNDEN comes only when
  // "/index.html" is missing too.
  for (const std::string& kandidat :
       {schluessel, schluessel + ".html", schluessel + "/index.html", std::string("index.html")}) {
    if ((gefunden = tabelle.finden("/" + kandidat))) break;
  }
  if (!gefunden) return fehlschlag(ASSET_NICHT_GEFUNDEN);

  auto inhalt = asset_entpacken(*gefunden);
  if (!inhalt) return std::move(inhalt).fehler_nehmen();

  AssetAntwort antwort;
  antwort.schluessel = std::string(gefunden->schluessel);
  // The type and the header follow the key that was served, not the path that was asked for:
  // "/docs" served as "/docs/index.html" is treated as HTML.
  antwort.inhaltstyp = inhaltstyp(antwort.schluessel, *inhalt);
  // Only keys ending in ".html" get the header; ".htm" keys still get the HTML type but no policy.
  if (antwort.schluessel.ends_with(".html")) antwort.sicherheitsrichtlinie = richtlinie_text(richtlinie);
  // The bytes are moved out only after inhaltstyp has read their leading bytes.
  antwort.inhalt = std::move(inhalt).wert();
  return antwort;
}

}  // namespace kelbo

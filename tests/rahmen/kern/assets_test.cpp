/*
 * Checks asset_ausliefern, which resolves a request path to an entry in an AssetTabelle, unpacks
 * its Brotli bytes and attaches a content security policy to HTML pages. It also checks inhaltstyp
 * and the table embedded by the build. Tests build small tables with Baukasten, compressing each
 * file the way the generator does, and compare the unpacked bytes with what went in. The embedded
 * table is checked against www/ on disk and against the project's version.
 */
#include "rahmen/kern/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "grund/einstellungen.hpp"
#include "grund/kennung.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The buffer is the worst-case compressed size plus slack; BrotliEncoderCompress writes the real
// size into n, and the vector is then cut to it.
std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& roh) {
  std::size_t n = BrotliEncoderMaxCompressedSize(roh.size()) + 16;
  std::vector<std::uint8_t> aus(n);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, roh.size(), roh.data(), &n,
                                    aus.data()));
  aus.resize(n);
  return aus;
}

// A table built the way the generator builds it: keys with a leading "/", Brotli values.
class Baukasten {
 public:
  // std::deque never moves existing elements on push_back, so entries added earlier keep their
  // addresses while later files are added.
  Baukasten& datei(std::string schluessel, std::string_view inhalt) {
    schluessel_.push_back(std::move(schluessel));
    roh_.push_back(bytes(inhalt));
    komprimiert_.push_back(brotli(roh_.back()));
    return *this;
  }
  // Builds one Asset per file in insertion order, holding its key, its compressed bytes and its
  // raw size.
  AssetTabelle tabelle() const {
    std::vector<Asset> v;
    for (std::size_t i = 0; i < schluessel_.size(); ++i)
      v.push_back(Asset{schluessel_[i], komprimiert_[i], roh_[i].size()});
    return AssetTabelle(std::move(v));
  }

 private:
  std::deque<std::string> schluessel_;
  std::deque<std::vector<std::uint8_t>> roh_, komprimiert_;
};

// Built once, on first use; it includes a name with a space, an empty file and a non-ASCII key, so
// percent-decoding and empty bodies are covered.
const Baukasten& seiten() {
  static const Baukasten b = [] {
    Baukasten k;
    k.datei("/index.html", "<!doctype html><title>Start</title>")
        .datei("/app.html", "<!doctype html><script src=\"js/desktop.js\"></script>")
        .datei("/apps.html", "<!doctype html><title>Apps</title>")
        .datei("/js/desktop.js", "window.KelboHuelle = {};")
        .datei("/hilfe/index.html", "<!doctype html><title>Hilfe</title>")
        .datei("/mit leer.html", "leer")
        .datei("/leer.txt", "")
        .datei("/css/ä.css", "body{}");
    return k;
  }();
  return b;
}

// Uses fixed test hosts, so the expected directives do not depend on the build's settings.
const Richtlinie& test_richtlinie() {
  static const Richtlinie r = sicherheitsrichtlinie("db.beispiel.test", "https://web.beispiel.test");
  return r;
}

TEST(AssetAusliefern, WegeUndRueckfaelle) {
  struct Fall {
    std::string_view pfad, schluessel;
  };
  // "" and "/" serve the index; a path with no extension also tries ".html"; a folder path takes
  // its index.html; escapes, %2F included, are decoded; matching is case-sensitive; unknown paths,
  // a doubled trailing slash and bad or cut-off escapes all fall back to /index.html.
  const Fall faelle[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/app.html", "/app.html"},
      {"/apps", "/apps.html"},
      {"/apps/", "/apps.html"},
      {"/hilfe", "/hilfe/index.html"},
      {"/hilfe/", "/hilfe/index.html"},
      {"/js/desktop.js", "/js/desktop.js"},
      {"/js%2Fdesktop.js", "/js/desktop.js"},
      {"/mit%20leer.html", "/mit leer.html"},
      {"/mit%20leer", "/mit leer.html"},
      {"/css/%C3%A4.css", "/css/ä.css"},
      {"/leer.txt", "/leer.txt"},
      {"/gibt/es/nicht", "/index.html"},
      {"/APP.HTML", "/index.html"},
      {"/app.html//", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%", "/index.html"},
  };
  const auto tabelle = seiten().tabelle();
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.pfad));
    auto a = asset_ausliefern(tabelle, test_richtlinie(), f.pfad);
    ASSERT_TRUE(a.ok()) << a.fehler();
    EXPECT_EQ(a->schluessel, f.schluessel);
    // The served bytes must equal the table entry unpacked directly.
    auto roh = asset_entpacken(*tabelle.finden(f.schluessel));
    ASSERT_TRUE(roh.ok());
    EXPECT_EQ(a->inhalt, *roh);
  }
  auto start = asset_ausliefern(tabelle, test_richtlinie(), "/");
  EXPECT_EQ(std::string(start->inhalt.begin(), start->inhalt.end()), "<!doctype html><title>Start</title>");
}

// Without /index.html there is nothing to fall back to, so an unknown path yields
// ASSET_NICHT_GEFUNDEN, while "/app" still finds /app.html.
TEST(AssetAusliefern, OhneIndexIstNichtsGefunden) {
  Baukasten k;
  k.datei("/app.html", "x");
  auto t = k.tabelle();
  auto a = asset_ausliefern(t, test_richtlinie(), "/fehlt");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.fehler(), ASSET_NICHT_GEFUNDEN);
  EXPECT_TRUE(asset_ausliefern(t, test_richtlinie(), "/app").ok());
}

// The header value split into directive name -> sources.
std::map<std::string, std::string> direktiven(const std::string& kopf) {
  std::map<std::string, std::string> d;
  std::size_t anfang = 0;
  while (true) {
    auto ende = kopf.find("; ", anfang);
    auto teil = kopf.substr(anfang, ende == std::string::npos ? std::string::npos : ende - anfang);
    auto leer = teil.find(' ');
    EXPECT_NE(leer, std::string::npos) << teil;
    EXPECT_TRUE(d.emplace(teil.substr(0, leer), teil.substr(leer + 1)).second) << "twice: " << teil;
    if (ende == std::string::npos) break;
    anfang = ende + 2;
  }
  return d;
}

TEST(AssetAusliefern, RichtlinieNurFuerHtml) {
  const auto tabelle = seiten().tabelle();
  auto app = asset_ausliefern(tabelle, test_richtlinie(), "/app.html");
  ASSERT_TRUE(app.ok());
  ASSERT_TRUE(app->sicherheitsrichtlinie.has_value());
  const std::string& kopf = *app->sicherheitsrichtlinie;
  // The policy has no nonces or hashes and no trailing semicolon.
  EXPECT_THAT(kopf, Not(HasSubstr("'nonce-")));
  EXPECT_THAT(kopf, Not(HasSubstr("'sha256-")));
  EXPECT_FALSE(kopf.ends_with(";"));

  const std::map<std::string, std::string> erwartet{
      {"base-uri", "'self'"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost data: blob: https://db.beispiel.test wss://db.beispiel.test "
       "https://web.beispiel.test"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", "'self' data: blob: https://db.beispiel.test"},
      {"img-src", "'self' data: blob: https://db.beispiel.test"},
      {"media-src", "'self' data: blob: https://db.beispiel.test"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'unsafe-inline' blob:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  EXPECT_EQ(direktiven(kopf), erwartet);

  // Pages reached through a fallback get the same header as /app.html; the non-HTML files below
  // get none.
  for (std::string_view pfad : {"/", "/apps", "/hilfe/"}) {
    auto a = asset_ausliefern(tabelle, test_richtlinie(), pfad);
    EXPECT_EQ(a->sicherheitsrichtlinie, kopf) << pfad;
  }
  for (std::string_view pfad : {"/js/desktop.js", "/leer.txt", "/css/%C3%A4.css"}) {
    auto a = asset_ausliefern(tabelle, test_richtlinie(), pfad);
    EXPECT_FALSE(a->sicherheitsrichtlinie.has_value()) << pfad;
  }
}

// The build's own policy has twelve directives and uses the configured backend host and web
// origin.
TEST(AssetAusliefern, RichtlinieDesBaus) {
  auto d = direktiven(richtlinie_text(sicherheitsrichtlinie()));
  EXPECT_EQ(d.size(), 12u);
  const std::string backend = einstellung::backend_host;
  EXPECT_EQ(d["connect-src"], "'self' ipc: http://ipc.localhost data: blob: https://" + backend + " wss://" +
                                  backend + " " + einstellung::web_origin);
  EXPECT_EQ(d["img-src"], "'self' data: blob: https://" + backend);
}

// A stream that does not decode, one that decodes to 5 bytes while 9 are stated, and one stated as
// 3 are all refused, so the stated raw size must match exactly; "/" points at the broken index and
// gets no other fallback.
TEST(AssetAusliefern, KaputterEintragWirdAbgelehnt) {
  const std::vector<std::uint8_t> muell{0xde, 0xad, 0xbe, 0xef, 0x01};
  const auto gut = brotli(bytes("hallo"));
  AssetTabelle t({Asset{"/index.html", muell, 5}, Asset{"/zu_kurz.js", gut, 9}, Asset{"/zu_lang.js", gut, 3}});
  for (std::string_view pfad : {"/", "/zu_kurz.js", "/zu_lang.js"}) {
    auto a = asset_ausliefern(t, test_richtlinie(), pfad);
    EXPECT_FALSE(a.ok()) << pfad;
  }
}

TEST(Inhaltstyp, AnfangVorEndung) {
  using namespace std::string_view_literals;
  struct Fall {
    std::string_view schluessel, anfang, typ;
  };
  // The leading bytes win over the extension, so /assets/foto.png comes out as image/jpeg and
  // /js/data/skript.bin as application/pdf; when the bytes match nothing, the extension decides
  // regardless of case, and no extension, a trailing dot or a dot only in a folder name gives
  // application/octet-stream.
  const Fall faelle[] = {
      {"/py/kern.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/vendor/pyodide.asm.data", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/fonts/lora.woff2", "wOF2\0\1\0\0"sv, "font/woff2"},
      {"/fonts/alt", "wOFF\0\1\0\0"sv, "font/woff"},
      {"/fonts/plex.ttf", "\0\1\0\0\0\x10"sv, "font/ttf"},
      {"/fonts/x.otf", "OTTO\0\x0c"sv, "font/otf"},
      {"/assets/bild.dat", "\x89PNG\r\n\x1a\n\0\0"sv, "image/png"},
      {"/assets/foto.png", "\xff\xd8\xff\xe0"sv, "image/jpeg"},
      {"/assets/a.gif", "GIF89a"sv, "image/gif"},
      {"/assets/a", "RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
      {"/assets/b", "\0\0\0\x1c" "ftypavif"sv, "image/avif"},
      {"/favicon.ico", "\0\0\1\0\1\0"sv, "image/x-icon"},
      {"/py/paket.whl", "PK\3\4\x14\0"sv, "application/zip"},
      {"/vendor/x.tar.gz", "\x1f\x8b\x08"sv, "application/gzip"},
      {"/js/data/skript.bin", "%PDF-1.7\n"sv, "application/pdf"},
      {"/app.html", "<!doctype html>"sv, "text/html; charset=utf-8"},
      {"/SEITE.HTML", "<p>"sv, "text/html; charset=utf-8"},
      {"/js/desktop.js", "(() => {"sv, "text/javascript; charset=utf-8"},
      {"/vendor/pdf.worker.mjs", "export"sv, "text/javascript; charset=utf-8"},
      {"/css/haupt.css", "body{}"sv, "text/css; charset=utf-8"},
      {"/assets/logo.svg", "<svg xmlns"sv, "image/svg+xml"},
      {"/manifest.webmanifest", "{"sv, "application/manifest+json"},
      {"/js/data/pruefung.json", "{"sv, "application/json"},
      {"/notiz.txt", "BMW und PK"sv, "text/plain; charset=utf-8"},
      {"/leer.txt", ""sv, "text/plain; charset=utf-8"},
      {"/ohne_endung", "hallo"sv, "application/octet-stream"},
      {"/punkt.am.ende.", "x"sv, "application/octet-stream"},
      {"/ordner.js/datei", "x"sv, "application/octet-stream"},
  };
  for (const auto& f : faelle) {
    std::span<const std::uint8_t> anfang(reinterpret_cast<const std::uint8_t*>(f.anfang.data()), f.anfang.size());
    EXPECT_EQ(inhaltstyp(f.schluessel, anfang), f.typ) << f.schluessel;
  }
}

// Four steps up from this file's folder reach the project root, where www/ lives.
fs::path www_ordner() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "www"; }

std::vector<std::uint8_t> datei_lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// The two values the build writes into the page's seam.
std::string mit_werten_des_baus(std::string text) {
  const std::pair<std::string_view, std::string_view> ersetzungen[] = {
      {"https://kelbo.app", einstellung::web_origin},
      {"@KELBO_VERSION@", VERSION},
  };
  for (const auto& [alt, neu] : ersetzungen)
    for (std::size_t p = 0; (p = text.find(alt, p)) != std::string::npos; p += neu.size())
      text.replace(p, alt.size(), neu);
  return text;
}

// What the generator linked in is exactly www/ as it is on disk (the web origin and the version
// substituted).
TEST(EingebetteteAssets, EntsprechenDemWwwOrdner) {
  const auto& tabelle = eingebettete_assets();
  std::set<std::string> auf_platte;
  // Every regular file on disk must be in the table with identical unpacked bytes, and only
  // /js/desktop.js gets the build's substitutions.
  for (const auto& e : fs::recursive_directory_iterator(www_ordner())) {
    if (!e.is_regular_file()) continue;
    std::string schluessel = "/" + fs::relative(e.path(), www_ordner()).generic_string();
    auf_platte.insert(schluessel);
    SCOPED_TRACE(schluessel);
    const Asset* a = tabelle.finden(schluessel);
    ASSERT_NE(a, nullptr);
    auto roh = asset_entpacken(*a);
    ASSERT_TRUE(roh.ok()) << roh.fehler();
    auto erwartet = datei_lesen(e.path());
    if (schluessel == "/js/desktop.js") {
      std::string text = mit_werten_des_baus(std::string(erwartet.begin(), erwartet.end()));
      erwartet.assign(text.begin(), text.end());
    }
    EXPECT_EQ(*roh, erwartet);
  }
  // The equal count and the check of every table key against the files on disk together make the
  // two sets identical.
  EXPECT_EQ(tabelle.anzahl(), auf_platte.size());
  for (const auto& a : tabelle.eintraege()) EXPECT_TRUE(auf_platte.count(std::string(a.schluessel))) << a.schluessel;
}

// The pages the fallbacks and the window rely on are in the shipped table.
TEST(EingebetteteAssets, SeitenDesFensters) {
  const auto richtlinie = sicherheitsrichtlinie();
  struct Fall {
    std::string_view pfad, schluessel;
    bool mit_richtlinie;
  };
  for (const Fall& f : {Fall{"/", "/index.html", true}, Fall{"/app.html", "/app.html", true},
                        Fall{"/apps", "/apps.html", true}, Fall{"/js/desktop.js", "/js/desktop.js", false},
                        Fall{"/icons/32x32.png", "/icons/32x32.png", false}}) {
    auto a = asset_ausliefern(eingebettete_assets(), richtlinie, f.pfad);
    ASSERT_TRUE(a.ok()) << f.pfad;
    EXPECT_EQ(a->schluessel, f.schluessel);
    // Only the HTML pages carry a policy; the script and the icon do not.
    EXPECT_EQ(a->sicherheitsrichtlinie.has_value(), f.mit_richtlinie) << f.pfad;
  }
}

// The page reads its version from the seam, which the build fills in from project().
TEST(EingebetteteAssets, SeiteTraegtDieVersionDesProjekts) {
  // The two version macros agree, and the served page declares that version and no longer holds
  // the placeholder.
  ASSERT_STREQ(VERSION, KELBO_PROJEKT_VERSION);
  auto a = asset_ausliefern(eingebettete_assets(), sicherheitsrichtlinie(), "/js/desktop.js");
  ASSERT_TRUE(a.ok()) << a.fehler();
  const std::string text(a->inhalt.begin(), a->inhalt.end());
  EXPECT_THAT(text, HasSubstr("const VERSION = \"" + std::string(KELBO_PROJEKT_VERSION) + "\";"));
  EXPECT_THAT(text, HasSubstr("version: VERSION,"));
  EXPECT_THAT(text, Not(HasSubstr("@KELBO_VERSION@")));
}

}  // namespace
}  // namespace kelbo

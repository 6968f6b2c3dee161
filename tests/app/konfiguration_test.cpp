/*
 * Checks the application context built once from the embedded assets. The identifier and package
 * must agree with the product name and version. The policy header served with the application page
 * must admit exactly the expected origins for each directive. The permission table and the command
 * table must name the same commands, and the window icon must be the unpacked bytes of the first
 * PNG icon. All tests share one context through kontext(), whose function-local static is built on
 * the first call and then reused.
 */
#include "app/konfiguration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "befehle/befehle.hpp"
#include "grund/einstellungen.hpp"

namespace kelbo {
namespace {

const Anwendungskontext& kontext() {
  static const Anwendungskontext k = build_generated_context(eingebettete_assets());
  return k;
}

TEST(Anwendungskontext, KennungUndPaketFolgenDerIdentitaet) {
  const Anwendungskontext& k = kontext();
  // The identifier must be exactly 25 characters and, with the checks below, split into four
  // non-empty dot-separated labels of lower-case letters and digits, the last being "desktop".
  ASSERT_EQ(k.kennung.size(), 25u);
  std::vector<std::string> etiketten;
  std::size_t anfang = 0;
  // Splits on each dot: for "a.b.c" the loop pushes "a" and "b", and the line after the loop adds
  // the tail "c". Two dots in a row yield an empty label, which the check below rejects.
  for (std::size_t p; (p = k.kennung.find('.', anfang)) != std::string::npos; anfang = p + 1)
    etiketten.push_back(k.kennung.substr(anfang, p - anfang));
  etiketten.push_back(k.kennung.substr(anfang));
  ASSERT_EQ(etiketten.size(), 4u);
  EXPECT_EQ(etiketten.back(), "desktop");
  for (const auto& e : etiketten) {
    EXPECT_FALSE(e.empty());
    for (char c : e) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << k.kennung;
  }

  // The package carries the product's name and its version, parsed.
  EXPECT_EQ(k.paket.name, k.produkt);
  // A version string that does not parse fails here with the parser's error, before the comparison
  // would dereference an empty result.
  auto version = semver_lesen(k.version);
  ASSERT_TRUE(version.ok()) << version.fehler();
  EXPECT_EQ(k.paket.version, *version);
}

// The policy as the page gets it: the header of the served application page, directive by directive.
std::map<std::string, std::set<std::string>> richtlinie_der_seite() {
  const Anwendungskontext& k = kontext();
  // Serves /app.html through asset_ausliefern with the context's assets and policy, so the test
  // parses the header text the page receives, not the policy object.
  auto seite = asset_ausliefern(k.assets, k.richtlinie, "/app.html");
  EXPECT_TRUE(seite.ok());
  std::map<std::string, std::set<std::string>> d;
  // A failed serve or a page without a policy header yields an empty map, which the directive
  // count assertion in the caller then rejects.
  if (!seite.ok() || !seite->sicherheitsrichtlinie) return d;
  std::string_view rest = *seite->sicherheitsrichtlinie;
  while (!rest.empty()) {
    auto ende = rest.find("; ");
    std::istringstream teile(std::string(rest.substr(0, ende)));
    std::string name, quelle;
    teile >> name;
    auto& quellen = d[name];
    while (teile >> quelle) quellen.insert(quelle);
    // On the last directive find returns npos, so rest becomes empty and the loop ends; otherwise
    // it skips the two separator characters.
    rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 2);
  }
  return d;
}

// Whether a source list lets the page reach an origin: 'self' is the asset origin, a bare
// scheme admits every address of it, any other source one origin exactly.
bool laesst_zu(const std::set<std::string>& quellen, const std::string& ursprung) {
  // For "blob:x" the scheme check below looks up "blob:", so a policy that lists the bare scheme
  // admits it. An origin without a colon matches only exactly or through 'self'.
  if (quellen.contains("'self'") && ursprung == ASSET_URSPRUNG) return true;
  if (quellen.contains(ursprung)) return true;
  auto schema = ursprung.find(':');
  return schema != std::string::npos && quellen.contains(ursprung.substr(0, schema + 1));
}

TEST(Anwendungskontext, RichtlinieLaesstDieEigenenUrspruengeZuUndSonstNichts) {
  const auto d = richtlinie_der_seite();
  // Exactly twelve directives, so a directive added to or dropped from the policy fails here even
  // when every row of the table below still passes.
  ASSERT_EQ(d.size(), 12u);
  const std::string self = ASSET_URSPRUNG;
  const std::string backend = std::string("https://") + einstellung::backend_host;
  const std::string backend_ws = std::string("wss://") + einstellung::backend_host;
  const std::string backend_http = std::string("http://") + einstellung::backend_host;
  const std::string web = einstellung::web_origin;
  const std::string fremd = "https://fremd.beispiel.test";
  struct Fall {
    const char* direktive;
    std::string ursprung;
    bool zu;
  };
  // Each row names a directive, an origin and whether the parsed policy must admit it. The backend
  // is admitted over https and wss but not over plain http, and the web origin only for
  // connections.
  const Fall faelle[] = {
      {"default-src", self, true},      {"default-src", fremd, false},    {"default-src", backend, false},
      {"script-src", self, true},       {"script-src", "blob:x", true},   {"script-src", backend, false},
      {"script-src", "data:x", false},  {"connect-src", self, true},      {"connect-src", "ipc://localhost", true},
      {"connect-src", "http://ipc.localhost", true},                      {"connect-src", backend, true},
      {"connect-src", backend_ws, true}, {"connect-src", backend_http, false}, {"connect-src", web, true},
      {"connect-src", fremd, false},    {"connect-src", "wss://fremd.beispiel.test", false},
      {"img-src", backend, true},       {"img-src", "data:x", true},      {"img-src", web, false},
      {"img-src", fremd, false},        {"frame-src", backend, true},     {"frame-src", fremd, false},
      {"media-src", backend, true},     {"media-src", fremd, false},      {"font-src", "data:x", true},
      {"font-src", backend, false},     {"object-src", self, false},      {"worker-src", "blob:x", true},
      {"worker-src", backend, false},   {"form-action", self, true},      {"form-action", fremd, false},
      {"base-uri", self, true},         {"base-uri", fremd, false},       {"style-src", backend, false},
  };
  for (const auto& f : faelle) {
    auto it = d.find(f.direktive);
    ASSERT_NE(it, d.end()) << f.direktive;
    EXPECT_EQ(laesst_zu(it->second, f.ursprung), f.zu) << f.direktive << " " << f.ursprung;
  }
  // Inline code of the page runs, text evaluated as script does not; nothing pins a nonce or hash.
  EXPECT_TRUE(d.at("script-src").contains("'unsafe-inline'"));
  EXPECT_FALSE(d.at("script-src").contains("'unsafe-eval'"));
  for (const auto& [name, quellen] : d)
    for (const auto& q : quellen) EXPECT_FALSE(q.starts_with("'nonce-") || q.starts_with("'sha")) << name << " " << q;
}

// What the permission table lets the page call is what the command table carries, and back.
TEST(Anwendungskontext, BerechtigungenUndBefehleStimmenUeberein) {
  const Anwendungskontext& k = kontext();
  std::set<std::string> gewaehrt;
  // The two event subscription names are granted without being entries of the command table, so
  // they are dropped before the sets are compared in both directions.
  for (const auto& [name, _] : k.berechtigungen.erlaubt)
    if (name != EREIGNIS_ABONNIEREN && name != EREIGNIS_ABBESTELLEN) gewaehrt.insert(name);
  std::set<std::string> befehle_der_tabelle;
  for (const Befehl& b : befehle()) befehle_der_tabelle.insert(std::string(b.name));
  EXPECT_EQ(gewaehrt, befehle_der_tabelle);
}

// The default window icon is the file of the first PNG among the icons, whole.
TEST(Anwendungskontext, FenstersymbolIstDasErstePngDerSymbole) {
  const Anwendungskontext& k = kontext();
  // Picks by file suffix in list order, so an icon list that starts with another format still
  // yields its first PNG.
  auto erstes = std::find_if(k.symbole.begin(), k.symbole.end(), [](const std::string& p) { return p.ends_with(".png"); });
  ASSERT_NE(erstes, k.symbole.end());
  const Asset* datei = k.assets.finden(*erstes);
  ASSERT_NE(datei, nullptr);
  // The icon must equal the unpacked content of the asset in full, not the stored bytes.
  auto png = asset_entpacken(*datei);
  ASSERT_TRUE(png.ok()) << png.fehler();
  EXPECT_EQ(k.fenstersymbol, *png);
  const std::uint8_t signatur[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Ensures the eight-byte comparison below never reads past the end of a shorter icon.
  ASSERT_GE(k.fenstersymbol.size(), sizeof signatur);
  EXPECT_TRUE(std::equal(std::begin(signatur), std::end(signatur), k.fenstersymbol.begin()));
}

}  // namespace
}  // namespace kelbo

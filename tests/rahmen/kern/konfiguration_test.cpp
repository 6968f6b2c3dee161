#include "rahmen/kern/konfiguration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace kelbo {
namespace {

namespace fs = std::filesystem;

TEST(Semver, GueltigeVersionen) {
  struct Fall {
    const char* text;
    Semver v;
  };
  const Fall faelle[] = {
      {"0.1.5", {0, 1, 5, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"1.0.0-rc.1+bau.5.sha-1f", {1, 0, 0, "rc.1", "bau.5.sha-1f"}},
      {"1.0.0-0a", {1, 0, 0, "0a", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& f : faelle) {
    auto v = semver_lesen(f.text);
    ASSERT_TRUE(v.ok()) << f.text << ": " << v.fehler();
    EXPECT_EQ(*v, f.v) << f.text;
  }
}

TEST(Semver, UngueltigeVersionen) {
  for (const char* text : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b", "1.2.3 ", " 1.2.3", "v1.2.3",
                           "1.2.3-ä", "1.2.3+b_c", "-1.2.3", "1.2.3-a+b+c", "18446744073709551616.0.0", "a.b.c"}) {
    auto v = semver_lesen(text);
    EXPECT_FALSE(v.ok()) << "'" << text << "'";
  }
}

fs::path png_ordner() { return fs::path(__FILE__).parent_path() / "daten" / "png"; }

std::vector<std::uint8_t> lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  EXPECT_TRUE(ein) << p;
  return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// Each fixture comes with its pixels as another decoder wrote them (RGBA, rows from the top);
// together they cover the five colour types, all row filters and unknown ancillary chunks.
TEST(Png, FarbtypenUndFilter) {
  struct Fall {
    const char* name;
    std::uint32_t breite, hoehe;
  };
  const Fall faelle[] = {
      {"rgba", 16, 28}, {"rgb", 9, 6}, {"grau", 9, 6}, {"grau_alpha", 9, 6}, {"palette", 9, 6},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto png = lesen(png_ordner() / (std::string(f.name) + ".png"));
    auto erwartet = lesen(png_ordner() / (std::string(f.name) + ".rgba"));
    auto bild = png_dekodieren(png);
    ASSERT_TRUE(bild.ok()) << bild.fehler();
    EXPECT_EQ(bild->breite, f.breite);
    EXPECT_EQ(bild->hoehe, f.hoehe);
    EXPECT_EQ(bild->pixel, erwartet);
  }
}

TEST(Png, KaputteDateienWerdenAbgelehnt) {
  auto gut = lesen(png_ordner() / "rgb.png");
  ASSERT_TRUE(png_dekodieren(gut).ok());

  std::vector<std::vector<std::uint8_t>> kaputt;
  kaputt.push_back({});
  kaputt.push_back(std::vector<std::uint8_t>(gut.begin(), gut.begin() + 8));      // signature only
  kaputt.push_back(std::vector<std::uint8_t>(gut.begin(), gut.end() - 20));       // cut short
  auto signatur = gut;
  signatur[1] = 'Q';
  kaputt.push_back(signatur);
  auto pruefsumme = gut;
  pruefsumme[20] ^= 0xff;  // inside IHDR: its CRC no longer matches
  kaputt.push_back(pruefsumme);
  auto laenge = gut;
  laenge[8] = 0x7f;  // IHDR claims a huge length
  kaputt.push_back(laenge);
  for (std::size_t i = 0; i < kaputt.size(); ++i) EXPECT_FALSE(png_dekodieren(kaputt[i]).ok()) << i;
}

TEST(Anwendungskontext, AusDemEingebautenStand) {
  const Anwendungskontext k = build_generated_context(eingebettete_assets());

  EXPECT_EQ(k.produkt, "Kelbo");
  EXPECT_EQ(k.version, "0.1.5");
  ASSERT_EQ(k.kennung.size(), 25u);
  std::vector<std::string> etiketten;
  std::size_t anfang = 0;
  for (std::size_t p; (p = k.kennung.find('.', anfang)) != std::string::npos; anfang = p + 1)
    etiketten.push_back(k.kennung.substr(anfang, p - anfang));
  etiketten.push_back(k.kennung.substr(anfang));
  ASSERT_EQ(etiketten.size(), 4u);
  EXPECT_EQ(etiketten.back(), "desktop");
  for (const auto& e : etiketten) {
    EXPECT_FALSE(e.empty());
    for (char c : e) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << k.kennung;
  }

  EXPECT_EQ(k.paket.name, "Kelbo");
  EXPECT_EQ(k.paket.version, (Semver{0, 1, 5, "", ""}));
  EXPECT_EQ(k.paket.autoren, "");
  EXPECT_EQ(k.paket.beschreibung, "Kelbo als Desktop-App (Windows, Linux, macOS)");
  EXPECT_EQ(k.paket.paketname, "kelbo-desktop");

  EXPECT_EQ(k.frontend_ordner, "../www");
  EXPECT_TRUE(k.fenster.empty());
  EXPECT_TRUE(k.plugin_einstellungen.empty());
  EXPECT_TRUE(k.zusatz_kopfzeilen.empty());
  EXPECT_FALSE(k.richtlinie_anpassen);
  EXPECT_FALSE(k.prototyp_einfrieren);
  EXPECT_EQ(k.richtlinie, sicherheitsrichtlinie());
  EXPECT_EQ(k.richtlinie.size(), 12u);

  EXPECT_TRUE(k.globale_api);
  EXPECT_EQ(k.seitenskripte,
            (std::vector<Seitenskript>{Seitenskript::rahmen_kern, Seitenskript::dialog, Seitenskript::oeffner}));

  EXPECT_EQ(k.assets.anzahl(), eingebettete_assets().anzahl());
  EXPECT_NE(k.assets.finden("/icons/32x32.png"), nullptr);
  EXPECT_EQ(k.berechtigungen.erlaubt.size(), 29u);
  EXPECT_EQ(k.berechtigungen.manifeste.size(), 13u);
}

TEST(Anwendungskontext, FenstersymbolIstDeckend) {
  const Anwendungskontext k = build_generated_context(eingebettete_assets());
  EXPECT_EQ(k.fenstersymbol.breite, 32u);
  EXPECT_EQ(k.fenstersymbol.hoehe, 32u);
  ASSERT_EQ(k.fenstersymbol.pixel.size(), 4096u);
  for (std::size_t i = 3; i < k.fenstersymbol.pixel.size(); i += 4)
    ASSERT_EQ(k.fenstersymbol.pixel[i], 255) << "pixel " << i / 4;
  // Not a blank square: the icon draws something.
  std::set<std::uint32_t> farben;
  for (std::size_t i = 0; i < 4096; i += 4)
    farben.insert(std::uint32_t{k.fenstersymbol.pixel[i]} << 16 | std::uint32_t{k.fenstersymbol.pixel[i + 1]} << 8 |
                  k.fenstersymbol.pixel[i + 2]);
  EXPECT_GT(farben.size(), 1u);
}

}  // namespace
}  // namespace kelbo

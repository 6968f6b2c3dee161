#include "rahmen/kern/konfiguration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace kelbo

#include "rahmen/gtk/symbol.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "rahmen/kern/assets.hpp"

namespace kelbo::rahmen {
namespace {

namespace fs = std::filesystem;

fs::path png_ordner() { return fs::path(__FILE__).parent_path() / "daten" / "png"; }

std::vector<std::uint8_t> lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  EXPECT_TRUE(ein) << p;
  return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// The image's pixels as four bytes each (red, green, blue, alpha), rows from the top.
std::vector<std::uint8_t> rgba(GdkPixbuf* bild) {
  const int breite = gdk_pixbuf_get_width(bild), hoehe = gdk_pixbuf_get_height(bild);
  const int kanaele = gdk_pixbuf_get_n_channels(bild), schritt = gdk_pixbuf_get_rowstride(bild);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(bild), 8);
  const guchar* daten = gdk_pixbuf_read_pixels(bild);
  std::vector<std::uint8_t> aus;
  for (int y = 0; y < hoehe; ++y)
    for (int x = 0; x < breite; ++x) {
      const guchar* p = daten + y * schritt + x * kanaele;
      aus.insert(aus.end(), {p[0], p[1], p[2], kanaele == 4 ? p[3] : guchar{255}});
    }
  return aus;
}

// Each fixture comes with its pixels as another decoder wrote them (RGBA, rows from the top);
// together they cover the five colour types, all row filters and unknown ancillary chunks.
TEST(Png, FarbtypenUndFilter) {
  struct Fall {
    const char* name;
    int breite, hoehe;
  };
  const Fall faelle[] = {
      {"rgba", 16, 28}, {"rgb", 9, 6}, {"grau", 9, 6}, {"grau_alpha", 9, 6}, {"palette", 9, 6},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto png = lesen(png_ordner() / (std::string(f.name) + ".png"));
    auto erwartet = lesen(png_ordner() / (std::string(f.name) + ".rgba"));
    auto bild = png_bild(png);
    ASSERT_TRUE(bild.ok()) << bild.fehler();
    EXPECT_EQ(gdk_pixbuf_get_width(bild->get()), f.breite);
    EXPECT_EQ(gdk_pixbuf_get_height(bild->get()), f.hoehe);
    EXPECT_EQ(rgba(bild->get()), erwartet);
  }
}

TEST(Png, KaputteDateienWerdenAbgelehnt) {
  auto gut = lesen(png_ordner() / "rgb.png");
  ASSERT_TRUE(png_bild(gut).ok());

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
  for (std::size_t i = 0; i < kaputt.size(); ++i) EXPECT_FALSE(png_bild(kaputt[i]).ok()) << i;
}

// The build's default window icon, the first PNG among its icons.
TEST(Png, FenstersymbolIstDeckend) {
  const AssetTabelle& assets = eingebettete_assets();
  const Asset* datei = assets.finden("/icons/32x32.png");
  ASSERT_NE(datei, nullptr);
  auto png = asset_entpacken(*datei);
  ASSERT_TRUE(png.ok()) << png.fehler();
  auto bild = png_bild(*png);
  ASSERT_TRUE(bild.ok()) << bild.fehler();
  EXPECT_EQ(gdk_pixbuf_get_width(bild->get()), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(bild->get()), 32);
  const auto pixel = rgba(bild->get());
  ASSERT_EQ(pixel.size(), 4096u);
  for (std::size_t i = 3; i < pixel.size(); i += 4) ASSERT_EQ(pixel[i], 255) << "pixel " << i / 4;
  // Not a blank square: the icon draws something.
  std::set<std::uint32_t> farben;
  for (std::size_t i = 0; i < 4096; i += 4)
    farben.insert(std::uint32_t{pixel[i]} << 16 | std::uint32_t{pixel[i + 1]} << 8 | pixel[i + 2]);
  EXPECT_GT(farben.size(), 1u);
}

}  // namespace
}  // namespace kelbo::rahmen

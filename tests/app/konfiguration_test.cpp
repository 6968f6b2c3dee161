#include "app/konfiguration.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelbo {
namespace {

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

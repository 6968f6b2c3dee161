/*
 * Checks that the watch command starts the folder watcher only on its first call and names the
 * active root both times, with neu telling which call started it. A file written afterwards
 * reaches the event sink as one event. When the root is gone, the command fails and leaves the
 * watcher stopped. Neither case leaves a reader on the Sperre.
 */
#include "befehle/beobachten.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "gemeinsam/befehlsumgebung.hpp"

namespace kelbo {
namespace {

TEST(OrdnerBeobachten, StartetEinmalUndNenntDenAktivenOrdner) {
  test::Befehlsumgebung u;
  auto r = test::ausfuehren(befehl_ordner_beobachten(u.kontext, Aufruf{"ordner_beobachten"}));
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_EQ(std::get<Json>(r.wert()).dump(), (Json{{"neu", true}, {"pfad", u.wurzel}}).dump());
  auto zweiter = test::ausfuehren(befehl_ordner_beobachten(u.kontext, Aufruf{"ordner_beobachten"}));
  ASSERT_TRUE(zweiter.ok());
  EXPECT_EQ(std::get<Json>(zweiter.wert()).dump(), (Json{{"neu", false}, {"pfad", u.wurzel}}).dump());
  EXPECT_EQ(u.sperre.leser(), 0u);

  u.schreiben("Mathe/Skript.md");
  ASSERT_TRUE(u.ereignisse.warten_auf(1));
  // One new file in a new folder is reported as both paths, the folder before the file, and n
  // equals the number of paths.
  EXPECT_EQ(u.ereignisse.gesendet()[0].second.dump(), R"({"n":2,"pfade":["Mathe","Mathe/Skript.md"]})");
  beobachter_stoppen(u.beobachter);
}

TEST(OrdnerBeobachten, OhneErreichbarenOrdnerStartetNichts) {
  test::Befehlsumgebung u;
  std::filesystem::remove_all(u.wurzel);
  auto r = test::ausfuehren(befehl_ordner_beobachten(u.kontext, Aufruf{"ordner_beobachten"}));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.fehler().empty());
  EXPECT_FALSE(u.beobachter.laufend);
  EXPECT_EQ(u.sperre.leser(), 0u);
}

}  // namespace
}  // namespace kelbo

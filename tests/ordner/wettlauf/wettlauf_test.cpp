// A folder of the data folder is swapped with a link to a folder outside it, over and over,
// while the file commands work on paths through it: nothing outside may be touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "ordner/datenordner.hpp"
#include "ordner/dateibefehle.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> abbild(const std::string& wurzel) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(wurzel)) {
    std::string rel = fs::relative(e.path(), wurzel).string();
    m[rel] = e.is_regular_file() ? test::Datenordner::inhalt(e.path().string()) : std::string("<ordner>");
  }
  return m;
}

class Wettlauf : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { nur_schrittweise(false); }
};

TEST_P(Wettlauf, TauschMitVerknuepfungNachAussen) {
  nur_schrittweise(GetParam());
  test::Datenordner d;
  test::Testordner draussen;
  for (const char* n : {"datei.txt", "r1", "r2", "neu.txt"}) draussen.schreiben(n, "geheim");
  draussen.ordner("m");
  const auto vorher = abbild(draussen.pfad());

  d.schreiben("d/datei.txt", "innen");
  d.schreiben("d/r1", "innen");
  d.link("l", draussen.pfad());
  Wurzel w = d.offen();

  std::atomic<bool> fertig{false};
  std::thread tauscher([&] {
    while (!fertig.load(std::memory_order_relaxed))
      ::renameat2(w.fd(), "d", w.fd(), "l", RENAME_EXCHANGE);
  });

  const int runden = 100000;
  int gelesen = 0;
  const Bytes inhalt{'n', 'e', 'u'};
  for (int i = 0; i < runden; ++i) {
    auto r = lesen_in(w, "d/datei.txt");
    if (r) {
      ++gelesen;
      ASSERT_EQ(std::string(r->begin(), r->end()), "innen") << "round " << i;
    }
    (void)schreiben_in(w, "d/neu.txt", inhalt);
    (void)mkdir_in(w, "d/m/n");
    if (i % 2)
      (void)rename_in(w, "d/r2", "d/r1");
    else
      (void)rename_in(w, "d/r1", "d/r2");
    const std::string weg = "d/del-" + std::to_string(i);
    if (schreiben_in(w, weg, inhalt)) (void)loeschen_in(w, weg);
  }
  fertig = true;
  tauscher.join();

  EXPECT_EQ(abbild(draussen.pfad()), vorher);
  EXPECT_GT(gelesen, 0);
  for (const auto& e : fs::directory_iterator(d.korb("files")))
    ASSERT_NE(test::Datenordner::inhalt(e.path().string()), "geheim") << e.path();
}

// The data folder itself, and a folder above it, swapped with a link to a look-alike outside,
// over and over, while each round opens the root by its canonical path and reads through it.
TEST_P(Wettlauf, TauschDerWurzelMitVerknuepfung) {
  nur_schrittweise(GetParam());
  test::Testordner t;
  for (const char* seite : {"echt/w", "fremd/w"}) t.ordner(seite);
  t.schreiben("echt/w/datei.txt", "innen");
  t.schreiben("fremd/w/datei.txt", "geheim");
  const std::string wurzel = fs::canonical(t / "echt/w").string();
  fs::create_symlink(t / "fremd/w", t / "link_w");
  fs::create_symlink(t / "fremd", t / "link_oben");

  std::atomic<bool> fertig{false};
  std::thread tauscher([&] {
    const std::pair<std::string, std::string> paare[] = {{t / "echt/w", t / "link_w"},
                                                         {t / "echt", t / "link_oben"}};
    for (std::size_t i = 0; !fertig.load(std::memory_order_relaxed); ++i) {
      const auto& [a, b] = paare[i % 2];
      // Each exchange is undone before the next, so the end state is the start state.
      ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  });

  int gelesen = 0;
  for (int i = 0; i < 20000; ++i) {
    auto w = Wurzel::oeffnen(wurzel);
    if (!w) {
      ASSERT_EQ(w.fehler(), TEXT_AUSSERHALB) << "round " << i;
      continue;
    }
    auto r = lesen_in(*w, "datei.txt");
    if (r) {
      ++gelesen;
      ASSERT_EQ(std::string(r->begin(), r->end()), "innen") << "round " << i;
    }
  }
  fertig = true;
  tauscher.join();

  EXPECT_GT(gelesen, 0);
  auto w = Wurzel::oeffnen(wurzel);
  ASSERT_TRUE(w.ok()) << w.fehler();
  auto r = lesen_in(*w, "datei.txt");
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_EQ(std::string(r->begin(), r->end()), "innen");
}

INSTANTIATE_TEST_SUITE_P(Wege, Wettlauf, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Schrittweise") : std::string("Openat2"); });

}  // namespace
}  // namespace kelbo

// A folder of the data folder is swapped with a link to a folder outside it, over and over,
// while the file commands work on paths through it: nothing outside may be touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "datenordner.hpp"
#include "ordner/dateibefehle.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;

// Maps each path under wurzel, relative to it, to the file's content, or to "<ordner>" for
// anything else, so equal maps mean equal names and contents.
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
  // The outside files share names with those the loop writes, renames and makes, so a write
  // escaping through the link would change the snapshot.
  for (const char* n : {"datei.txt", "r1", "r2", "neu.txt"}) draussen.schreiben(n, "geheim");
  draussen.ordner("m");
  const auto vorher = abbild(draussen.pfad());

  d.schreiben("d/datei.txt", "innen");
  d.schreiben("d/r1", "innen");
  d.link("l", draussen.pfad());
  Wurzel w = d.offen();

  std::atomic<bool> fertig{false};
  // RENAME_EXCHANGE swaps "d" and "l" in one step, so at every moment "d" is either the real
  // folder or the link outside. Failed calls are ignored.
  std::thread tauscher([&] {
    while (!fertig.load(std::memory_order_relaxed))
      ::renameat2(w.fd(), "d", w.fd(), "l", RENAME_EXCHANGE);
  });

  const int runden = 100000;
  int gelesen = 0;
  const Bytes inhalt{'n', 'e', 'u'};
  // Commands may fail while swapped, so their results are ignored apart from the read; only what
  // reaches outside counts.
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
  // No file in d.korb("files") may hold "geheim", which would be content brought in from outside.
  for (const auto& e : fs::directory_iterator(d.korb("files")))
    ASSERT_NE(test::Datenordner::inhalt(e.path().string()), "geheim") << e.path();
}

INSTANTIATE_TEST_SUITE_P(Wege, Wettlauf, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Schrittweise") : std::string("Openat2"); });

}  // namespace
}  // namespace kelbo

/*
 * Checks epoche_pruefen against a table of cases, and pfad_aufloesen, Wurzel::oeffnen and
 * unter_oeffnen over a root that holds links inside, to a file, dangling and leading outside.
 * Every PfadAufloesen case runs twice, once for each value that SetUp passes to nur_schrittweise,
 * and TearDown resets it. A given path must turn into a path under the root or into an exact error
 * text.
 */
#include "ordner/pfad.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datenordner.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {
namespace {

TEST(EpochePruefen, FolgtDerTabelleDerEpochen) {
  const std::string gewechselt(TEXT_GEWECHSELT);
  struct Fall {
    std::uint64_t aktuell;
    bool gewechselt;
    std::optional<std::uint64_t> seite;
    bool ok;
  };
  // Without a switch, a matching or absent side passes and any other value, 0 included, fails.
  // After a switch only the exact current epoch passes, so an absent side fails too.
  const std::vector<Fall> faelle = {
      {1, false, 1, true},        {1, false, std::nullopt, true}, {1, false, 2, false},
      {1, false, 0, false},       {3, true, 3, true},             {3, true, 1, false},
      {3, true, std::nullopt, false},
  };
  for (const auto& f : faelle) {
    auto r = epoche_pruefen(f.aktuell, f.gewechselt, f.seite);
    EXPECT_EQ(r.ok(), f.ok) << f.aktuell << " " << f.gewechselt << " " << f.seite.value_or(99);
    if (!r) {
      EXPECT_EQ(r.fehler(), gewechselt);
      EXPECT_EQ(r.art(), Fehlerart::gewechselt);
    }
  }
}

// Both ways of resolving must answer alike: openat2, and the walk used where it is missing.
class PfadAufloesen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    nur_schrittweise(GetParam());
    d.ordner("a/b");
    d.schreiben("a/f.txt");
    // "in" and "in_absolut" reach a by a relative and an absolute target, and "zurueck" reaches it
    // by going up and back down. "raus" and "raus_relativ" reach draussen, by an absolute path and
    // by climbing two levels above the root.
    d.link("in", "a");
    d.link("in_absolut", d / "a");
    d.link("datei_link", "a/f.txt");
    d.link("verwaist", "gibt-es-nicht");
    d.link("zurueck", "../daten/a");
    draussen.ordner("x");
    d.link("raus", draussen.pfad());
    d.link("raus_relativ", "../../" + std::filesystem::path(draussen.pfad()).filename().string());
  }
  // Resets the switch so later tests run the openat2 way.
  void TearDown() override { nur_schrittweise(false); }

  test::Datenordner d;
  test::Testordner draussen;
};

TEST_P(PfadAufloesen, Tabelle) {
  const std::string nicht = "Pfad nicht erlaubt: ";
  const std::string aussen(TEXT_AUSSERHALB);
  const std::string name255(255, 'n'), name256(256, 'n');
  std::string umlaute;
  // 128 times "ä", two bytes each in UTF-8, is 256 bytes but only 128 characters; its expected
  // "Name zu lang" shows that the limit counts bytes.
  for (int i = 0; i < 128; ++i) umlaute += "ä";
  std::string tief32, tief33, mit_punkt40;
  for (int i = 0; i < 33; ++i) {
    if (i < 32) tief32 += (i ? "/" : "") + std::string("t");
    tief33 += (i ? "/" : "") + std::string("t");
  }
  // 40 components with ".." as the 21st are refused as not allowed rather than too deep, and
  // "a/<256 n>/.." reports the length: the first fault from the left decides.
  for (int i = 0; i < 40; ++i) mit_punkt40 += (i ? "/" : "") + std::string(i == 20 ? ".." : "t");

  // An expectation beginning with "=" is a resolved path relative to the root.
  struct Fall {
    std::string seite, erwartet;
  };
  // Empty, "/" and "///" give the root. Outer slashes are dropped, as the error for "/../x" shows,
  // but an empty inner component is refused. Missing folders and a file in the middle still
  // resolve; a link as the last component, a dangling link or a way out of the root fails.
  const std::vector<Fall> faelle = {
      {"", "="},
      {"/", "="},
      {"///", "="},
      {"/a/b/", "=a/b"},
      {"a/f.txt", "=a/f.txt"},
      {"a//b", nicht + "a//b"},
      {"./a", nicht + "./a"},
      {"a/.", nicht + "a/."},
      {"a/../b", nicht + "a/../b"},
      {"..", nicht + ".."},
      {"/../x", nicht + "../x"},
      {"C:\\x", nicht + "C:\\x"},
      {"a\tb", nicht + "a\tb"},
      {"a\x7f", nicht + "a\x7f"},
      {"a\xc2\x85z", nicht + "a\xc2\x85z"},
      {"Leer zeichen*?", "=Leer zeichen*?"},
      {".kelbo-ordner.json", "=.kelbo-ordner.json"},
      {"\xef\xbf\xbd", "=\xef\xbf\xbd"},
      {name255, "=" + name255},
      {name256, "Name zu lang"},
      {umlaute, "Name zu lang"},
      {"a/" + name256 + "/..", "Name zu lang"},
      {tief32, "=" + tief32},
      {tief33, "Pfad zu tief"},
      {mit_punkt40, nicht + mit_punkt40},
      {"neu/tiefer/datei.md", "=neu/tiefer/datei.md"},
      {"a/f.txt/unter", "=a/f.txt/unter"},
      {"in/b", "=in/b"},
      {"in/neu", "=in/neu"},
      {"in_absolut/b", "=in_absolut/b"},
      {"zurueck/b", "=zurueck/b"},
      {"in", std::string(TEXT_VERKNUEPFUNG)},
      {"datei_link", std::string(TEXT_VERKNUEPFUNG)},
      {"verwaist", systemfehler(ENOENT)},
      {"raus", aussen},
      {"raus/x", aussen},
      {"raus/neu/tief", aussen},
      {"raus_relativ/x", aussen},
  };
  for (const auto& f : faelle) {
    auto r = pfad_aufloesen(d.wurzel, f.seite);
    if (f.erwartet.starts_with("=")) {
      std::string rel = f.erwartet.substr(1);
      ASSERT_TRUE(r.ok()) << f.seite << ": " << r.fehler();
      // The resolved path keeps a link's own name: "in/b" gives root/in/b, not root/a/b.
      EXPECT_EQ(r->pfad, rel.empty() ? d.wurzel : d / rel) << f.seite;
    } else {
      ASSERT_FALSE(r.ok()) << f.seite;
      EXPECT_EQ(r.fehler(), f.erwartet) << f.seite;
    }
  }
}

TEST_P(PfadAufloesen, VerschwundeneWurzelLiegtAusserhalb) {
  test::Testordner t;
  t.ordner("w");
  std::string wurzel = std::filesystem::canonical(t / "w").string();
  auto w = Wurzel::oeffnen(wurzel);
  ASSERT_TRUE(w.ok());
  // The folder is empty, so remove deletes it; from then on even the empty path, and a fresh open
  // by the string, count as outside.
  std::filesystem::remove(wurzel);
  for (const char* seite : {"", "x", "a/b"}) {
    auto r = pfad_aufloesen(*w, seite);
    ASSERT_FALSE(r.ok()) << seite;
    EXPECT_EQ(r.fehler(), TEXT_AUSSERHALB);
  }
  auto spaet = pfad_aufloesen(wurzel, "x");
  ASSERT_FALSE(spaet.ok());
  EXPECT_EQ(spaet.fehler(), TEXT_AUSSERHALB);
}

// The root, or a folder above it, swapped for a link to a look-alike elsewhere: the root is not
// opened through the link; with the real folder back under the path it opens again.
TEST_P(PfadAufloesen, WurzelDurchVerknuepfungErsetzt) {
  namespace fs = std::filesystem;
  test::Testordner t;
  for (const char* seite : {"echt/w", "fremd/w"}) t.ordner(seite);
  t.schreiben("echt/w/f.txt", "innen");
  t.schreiben("fremd/w/f.txt", "geheim");
  const std::string wurzel = fs::canonical(t / "echt/w").string();
  const struct {
    const char *getauscht, *ziel;
  } faelle[] = {{"echt/w", "fremd/w"}, {"echt", "fremd"}};
  // Each case swaps in a link, expects the open to fail, restores the real folder, and reads f.txt
  // through the reopened root to prove it is the real one.
  for (const auto [getauscht, ziel] : faelle) {
    const std::string echt = t / getauscht;
    const std::string fremd = t / ziel;
    fs::rename(echt, echt + ".weg");
    fs::create_symlink(fremd, echt);
    auto w = Wurzel::oeffnen(wurzel);
    ASSERT_FALSE(w.ok()) << getauscht;
    EXPECT_EQ(w.fehler(), TEXT_AUSSERHALB) << getauscht;
    fs::remove(echt);
    fs::rename(echt + ".weg", echt);
    auto zurueck = Wurzel::oeffnen(wurzel);
    ASSERT_TRUE(zurueck.ok()) << getauscht;
    auto g = unter_oeffnen(*zurueck, std::vector<std::string>{"f.txt"}, false, O_RDONLY);
    ASSERT_TRUE(g) << getauscht;
    char puffer[16];
    EXPECT_EQ(std::string(puffer, static_cast<std::size_t>(::read(g.fd.get(), puffer, sizeof puffer))), "innen");
  }
}

TEST_P(PfadAufloesen, OeffnenFolgtNurVerknuepfungenImOrdner) {
  auto w = d.offen();
  auto teile = [](std::initializer_list<const char*> l) { return std::vector<std::string>(l.begin(), l.end()); };
  EXPECT_TRUE(unter_oeffnen(w, teile({"in", "b"}), true, O_PATH | O_DIRECTORY));
  EXPECT_TRUE(unter_oeffnen(w, teile({"in_absolut", "b"}), true, O_PATH | O_DIRECTORY));
  // An absolute link leading inside is followed; one leading out is refused with EXDEV, both in
  // the middle and as the last component.
  EXPECT_EQ(unter_oeffnen(w, teile({"raus", "x"}), true, O_PATH).fehler, EXDEV);
  EXPECT_EQ(unter_oeffnen(w, teile({"raus"}), true, O_PATH).fehler, EXDEV);
  // Not following the last component yields the link itself, and reading through it is refused.
  EXPECT_TRUE(unter_oeffnen(w, teile({"raus"}), false, O_PATH));
  EXPECT_EQ(unter_oeffnen(w, teile({"datei_link"}), false, O_RDONLY).fehler, ELOOP);
}

// false runs the openat2 way and true the step-by-step walk, as the test names say.
INSTANTIATE_TEST_SUITE_P(Wege, PfadAufloesen, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Schrittweise") : std::string("Openat2"); });

}  // namespace
}  // namespace kelbo

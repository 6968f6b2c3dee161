#include "ordner/papierkorb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "datenordner.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using test::Datenordner;

void info_pruefen(const std::string& datei, const std::string& pfad) {
  std::string text = Datenordner::inhalt(datei);
  std::string kopf = "[Trash Info]\nPath=" + trash_kodieren(pfad) + "\nDeletionDate=";
  ASSERT_EQ(text.substr(0, kopf.size()), kopf) << text;
  EXPECT_THAT(text.substr(kopf.size()),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
}

TEST(Papierkorb, GleicherNameZweimalBekommtPunktZwei) {
  Datenordner d;
  d.schreiben("Skript.pdf", "eins");
  ASSERT_TRUE(papierkorb(d / "Skript.pdf").ok());
  d.schreiben("Skript.pdf", "zwei");
  ASSERT_TRUE(papierkorb(d / "Skript.pdf").ok());
  EXPECT_FALSE(d.da_rel("Skript.pdf"));
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/Skript.pdf")), "eins");
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/Skript.pdf.2")), "zwei");
  EXPECT_FALSE(Datenordner::da(d.korb("files/Skript.pdf.1")));
  info_pruefen(d.korb("info/Skript.pdf.trashinfo"), d / "Skript.pdf");
  info_pruefen(d.korb("info/Skript.pdf.2.trashinfo"), d / "Skript.pdf");
}

TEST(Papierkorb, OrdnerMitInhaltUndVerknuepfungAlsEinEintrag) {
  Datenordner d;
  d.schreiben("Kurs/Blatt 1.md", "inhalt");
  d.schreiben("Kurs/tief/x", "y");
  d.link("Kurs/zeiger", "Blatt 1.md");
  ASSERT_TRUE(papierkorb(d / "Kurs").ok());
  EXPECT_FALSE(d.da_rel("Kurs"));
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/Kurs/Blatt 1.md")), "inhalt");
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/Kurs/tief/x")), "y");
  EXPECT_TRUE(fs::is_symlink(d.korb("files/Kurs/zeiger")));
}

TEST(Papierkorb, VerknuepfungWirdAlsVerknuepfungEntsorgt) {
  Datenordner d;
  d.schreiben("ziel.txt", "bleibt");
  d.link("zeiger", "ziel.txt");
  ASSERT_TRUE(papierkorb(d / "zeiger").ok());
  EXPECT_EQ(d.lesen("ziel.txt"), "bleibt");
  EXPECT_TRUE(fs::is_symlink(d.korb("files/zeiger")));
}

TEST(Papierkorb, PfadWirdKodiertUndElternKanonisch) {
  Datenordner d;
  d.schreiben("ä b%.txt");
  d.link("umweg", ".");
  ASSERT_TRUE(papierkorb(d / "umweg/ä b%.txt").ok());
  info_pruefen(d.korb("info/ä b%.txt.trashinfo"), d / "ä b%.txt");
  EXPECT_EQ(trash_kodieren("/a b/ä%~-_."), "/a%20b/%C3%A4%25~-_.");
}

TEST(Papierkorb, XdgDataHomeVorHome) {
  Datenordner d;
  test::Testordner xdg;
  ::setenv("XDG_DATA_HOME", xdg.pfad().c_str(), 1);
  d.schreiben("a.txt");
  auto r = papierkorb(d / "a.txt");
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_TRUE(Datenordner::da(xdg / "Trash/files/a.txt"));
  EXPECT_TRUE(Datenordner::da(xdg / "Trash/info/a.txt.trashinfo"));
}

TEST(Papierkorb, OhneHeimBleibtDerEintrag) {
  Datenordner d;
  d.schreiben("a.txt");
  std::string heim = ::getenv("HOME");
  ::unsetenv("HOME");
  auto r = papierkorb(d / "a.txt");
  ::setenv("HOME", heim.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: "));
  EXPECT_TRUE(d.da_rel("a.txt"));
}

TEST(Papierkorb, FehlenderEintragHinterlaesstKeineInfodatei) {
  Datenordner d;
  auto r = papierkorb(d / "fehlt.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: "));
  EXPECT_FALSE(Datenordner::da(d.korb("info/fehlt.txt.trashinfo")));
}

TEST(Papierkorb, NieInSichSelbst) {
  struct Fall {
    const char* was;
    bool einhaengen;        // a tmpfs on the item itself
    const char* xdg_daten;  // below the item: the home trash lies inside it
    const char* text;
  };
  for (const Fall& f : {Fall{"ein Einhängepunkt", true, nullptr, "ist ein Einhängepunkt"},
                        Fall{"hält den Heimkorb", false, "Kurs/daten", "enthält den Papierkorb"}}) {
    SCOPED_TRACE(f.was);
    Datenordner d;
    d.ordner("Kurs");
    if (f.einhaengen) {
      ASSERT_EQ(::mount("kelbo-test", (d / "Kurs").c_str(), "tmpfs", 0, "size=1m"), 0) << "needs root";
    }
    d.schreiben("Kurs/a.md", "a");
    if (f.xdg_daten) ::setenv("XDG_DATA_HOME", (d / f.xdg_daten).c_str(), 1);
    auto r = papierkorb(d / "Kurs");
    ::unsetenv("XDG_DATA_HOME");
    const bool a_da = d.da_rel("Kurs/a.md");
    std::vector<std::string> im_kurs;
    for (const auto& e : fs::directory_iterator(d / "Kurs")) im_kurs.push_back(e.path().filename().string());
    if (f.einhaengen) ::umount2((d / "Kurs").c_str(), MNT_DETACH);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: " + (d / "Kurs") + ": " + f.text));
    EXPECT_TRUE(a_da);
    EXPECT_THAT(im_kurs, ::testing::ElementsAre("a.md"));
    EXPECT_FALSE(Datenordner::da(d.korb("files/Kurs")));
  }
}

TEST(Einhaengepunkte, LesenUndOberverzeichnis) {
  auto punkte = einhaengepunkte(
      "/dev/vda / ext4 rw 0 0\n"
      "tmpfs /media/mit\\040Leer tmpfs rw 0 0\n"
      "/dev/sdb1 /data ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "kaputt\n");
  EXPECT_THAT(punkte, ::testing::ElementsAre("/", "/media/mit Leer", "/data", "/proc"));
  struct Fall {
    std::string pfad, oben;
  };
  for (const auto& f : std::vector<Fall>{{"/data/x/y", "/data"},
                                         {"/data", "/data"},
                                         {"/data2/x", "/"},
                                         {"/media/mit Leer/k", "/media/mit Leer"},
                                         {"/home/u", "/"}})
    EXPECT_EQ(oberverzeichnis(punkte, f.pfad), f.oben) << f.pfad;
}

// A second file system: a tmpfs that the test mounts (only where mounting is allowed).
class ZweitesDateisystem : public ::testing::Test {
 protected:
  void SetUp() override {
    d.heim.ordner("platte");
    punkt = fs::canonical(d.heim / "platte").string();
    if (::mount("kelbo-test", punkt.c_str(), "tmpfs", 0, "mode=0755") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    eingehaengt = true;
  }
  void TearDown() override {
    if (eingehaengt) ::umount2(punkt.c_str(), MNT_DETACH);
  }
  void datei(const std::string& rel, const std::string& inhalt = "x") {
    fs::create_directories(fs::path(punkt + "/" + rel).parent_path());
    std::ofstream(punkt + "/" + rel, std::ios::binary) << inhalt;
  }
  std::string p(const std::string& rel) const { return punkt + "/" + rel; }

  // Runs `arbeit` in a child as a user who may not write the top directory, so the home trash
  // (on the other file system) takes a copy of "frei"'s items; the child's exit status.
  int als_niemand(const std::function<int()>& arbeit) {
    const uid_t niemand = 65534;
    d.heim.ordner("korbheim");
    ::chmod(d.heim.pfad().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(p("frei"))) ::lchown(e.path().c_str(), niemand, niemand);
    ::chown(p("frei").c_str(), niemand, niemand);
    ::chown((d.heim / "korbheim").c_str(), niemand, niemand);
    pid_t kind = ::fork();
    if (kind < 0) return -1;
    if (kind == 0) {
      ::setenv("XDG_DATA_HOME", (d.heim / "korbheim").c_str(), 1);
      if (::setgid(niemand) != 0 || ::setuid(niemand) != 0) ::_exit(2);
      ::_exit(arbeit());
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string korb(const std::string& rel) const { return d.heim / ("korbheim/Trash/" + rel); }

  Datenordner d;
  std::string punkt;
  bool eingehaengt = false;
  const std::string uid = std::to_string(::getuid());
};

TEST_F(ZweitesDateisystem, OhneTrashWirdTrashUidAngelegt) {
  datei("kurs/a.pdf", "pdf");
  ASSERT_TRUE(papierkorb(p("kurs/a.pdf")).ok());
  EXPECT_FALSE(Datenordner::da(p("kurs/a.pdf")));
  EXPECT_EQ(Datenordner::inhalt(p(".Trash-" + uid + "/files/a.pdf")), "pdf");
  info_pruefen(p(".Trash-" + uid + "/info/a.pdf.trashinfo"), p("kurs/a.pdf"));
  EXPECT_FALSE(Datenordner::da(d.korb("files/a.pdf")));
}

TEST_F(ZweitesDateisystem, KlebrigesTrashMitEigenemOrdner) {
  fs::create_directories(p(".Trash/" + uid));
  ::chmod(p(".Trash").c_str(), 01777);
  datei("a.pdf");
  ASSERT_TRUE(papierkorb(p("a.pdf")).ok());
  EXPECT_TRUE(Datenordner::da(p(".Trash/" + uid + "/files/a.pdf")));
  EXPECT_TRUE(Datenordner::da(p(".Trash/" + uid + "/info/a.pdf.trashinfo")));
  EXPECT_FALSE(Datenordner::da(p(".Trash-" + uid)));
}

TEST_F(ZweitesDateisystem, TrashOhneKlebebitOderAlsVerknuepfungGiltNicht) {
  fs::create_directories(p(".Trash/" + uid));
  ::chmod(p(".Trash").c_str(), 0777);
  datei("a.pdf");
  ASSERT_TRUE(papierkorb(p("a.pdf")).ok());
  EXPECT_TRUE(Datenordner::da(p(".Trash-" + uid + "/files/a.pdf")));

  fs::rename(p(".Trash"), p("echt"));
  ::chmod(p("echt").c_str(), 01777);
  fs::create_directory_symlink("echt", p(".Trash"));
  datei("b.pdf");
  ASSERT_TRUE(papierkorb(p("b.pdf")).ok());
  EXPECT_TRUE(Datenordner::da(p(".Trash-" + uid + "/files/b.pdf")));
  EXPECT_FALSE(Datenordner::da(p("echt/" + uid + "/files/b.pdf")));
}

TEST_F(ZweitesDateisystem, OhneRechtImOberverzeichnisKopiertInDenHeimkorb) {
  // A user who may not write the top directory: the home trash (on the other file system)
  // takes the item, copied with everything in it.
  fs::create_directories(p("frei/kurs/tief"));
  datei("frei/kurs/tief/x.md", "inhalt");
  fs::create_symlink("tief/x.md", p("frei/kurs/zeiger"));
  ASSERT_EQ(als_niemand([this] { return papierkorb(p("frei/kurs")).ok() ? 0 : 1; }), 0);
  EXPECT_FALSE(Datenordner::da(p("frei/kurs")));
  EXPECT_FALSE(Datenordner::da(p(".Trash-65534")));
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/tief/x.md")), "inhalt");
  EXPECT_TRUE(fs::is_symlink(korb("files/kurs/zeiger")));
  info_pruefen(korb("info/kurs.trashinfo"), p("frei/kurs"));
}

TEST_F(ZweitesDateisystem, KopieEntferntNurWasSieNahm) {
  // The home trash takes a copy as above; after the copy, before the removal, a file is added,
  // one changes, and one comes in a subfolder: those stay, and the item counts as not trashed.
  datei("frei/kurs/alt.md", "alt");
  datei("frei/kurs/geaendert.md", "vorher");
  datei("frei/kurs/tief/x.md", "x");
  const int status = als_niemand([this] {
    papierkorb_nach_kopie([this] {
      datei("frei/kurs/neu.md", "neu");
      datei("frei/kurs/tief/neu2.md", "neu2");
      std::ofstream(p("frei/kurs/geaendert.md"), std::ios::app) << " und nachher";
    });
    auto r = papierkorb(p("frei/kurs"));
    papierkorb_nach_kopie({});
    const std::string erwartet = "Papierkorb: " + p("frei/kurs") + ": nur zum Teil im Papierkorb";
    return r.ok() ? 1 : r.fehler().starts_with(erwartet) ? 0 : 3;
  });
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(Datenordner::da(p("frei/kurs/alt.md")));
  EXPECT_FALSE(Datenordner::da(p("frei/kurs/tief/x.md")));
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/neu.md")), "neu");
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/tief/neu2.md")), "neu2");
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/geaendert.md")), "vorher und nachher");
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/alt.md")), "alt");
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/geaendert.md")), "vorher");
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/tief/x.md")), "x");
  EXPECT_FALSE(Datenordner::da(korb("files/kurs/neu.md")));
  info_pruefen(korb("info/kurs.trashinfo"), p("frei/kurs"));
}

}  // namespace
}  // namespace kelbo

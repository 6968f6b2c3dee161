#include "ordner/papierkorb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "datenordner.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using test::Datenordner;

void info_pruefen(const std::string& datei, const std::string& pfad) {
  std::string text = Datenordner::inhalt(datei);
  std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  EXPECT_EQ(m[1].str(), trash_kodieren(pfad));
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
  const uid_t niemand = 65534;
  fs::create_directories(p("frei/kurs/tief"));
  datei("frei/kurs/tief/x.md", "inhalt");
  fs::create_symlink("tief/x.md", p("frei/kurs/zeiger"));
  d.heim.ordner("korbheim");
  ::chmod(d.heim.pfad().c_str(), 0755);
  for (const auto& e : fs::recursive_directory_iterator(p("frei")))
    ::lchown(e.path().c_str(), niemand, niemand);
  ::chown(p("frei").c_str(), niemand, niemand);
  ::chown((d.heim / "korbheim").c_str(), niemand, niemand);

  pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    ::setenv("XDG_DATA_HOME", (d.heim / "korbheim").c_str(), 1);
    if (::setgid(niemand) != 0 || ::setuid(niemand) != 0) ::_exit(2);
    ::_exit(papierkorb(p("frei/kurs")).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(kind, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Datenordner::da(p("frei/kurs")));
  EXPECT_FALSE(Datenordner::da(p(".Trash-65534")));
  const std::string korb = d.heim / "korbheim/Trash";
  EXPECT_EQ(Datenordner::inhalt(korb + "/files/kurs/tief/x.md"), "inhalt");
  EXPECT_TRUE(fs::is_symlink(korb + "/files/kurs/zeiger"));
  info_pruefen(korb + "/info/kurs.trashinfo", p("frei/kurs"));
}

}  // namespace
}  // namespace kelbo

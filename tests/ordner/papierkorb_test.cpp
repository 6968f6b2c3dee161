/*
 * Tests papierkorb, which moves a file, folder or link into a trash and writes the matching
 * information file, along with its helpers trash_kodieren, einhaengepunkte and oberverzeichnis.
 * Plain tests use Datenordner's home trash. The ZweitesDateisystem fixture mounts a tmpfs, so the
 * item lies on another file system; there, either a trash folder at the disk's top directory takes
 * it, or it is copied into the home trash. Tests that mount, change owners or use
 * test::unveraenderlich need root. Most failure cases check that the item stays and that no
 * information file is left.
 */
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
#include <memory>
#include <string>
#include <vector>

#include "datenordner.hpp"
#include "gemeinsam/einhaengung.hpp"
#include "gemeinsam/fuse_platte.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using test::Datenordner;

// The file must be exactly the header with the encoded path, then a timestamp of the form
// YYYY-MM-DDTHH:MM:SS and one newline. MatchesRegex must match the whole rest, so anything extra
// fails.
void info_pruefen(const std::string& datei, const std::string& pfad) {
  std::string text = Datenordner::inhalt(datei);
  std::string kopf = "[Trash Info]\nPath=" + trash_kodieren(pfad) + "\nDeletionDate=";
  // An ASSERT here ends only info_pruefen; the calling test goes on.
  ASSERT_EQ(text.substr(0, kopf.size()), kopf) << text;
  EXPECT_THAT(text.substr(kopf.size()),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
}

TEST(Papierkorb, GleicherNameZweimalBekommtPunktZwei) {
  Datenordner d;
  d.schreiben("Skript.pdf", "eins");
  ASSERT_TRUE(papierkorb(d / "Skript.pdf").ok());
  d.schreiben("Skript.pdf", "zwei");
  // The second item of the same name becomes Skript.pdf.2, and no .1 is made. Both information
  // files keep the original path.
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
  // A relative link: it must arrive in the trash as a link, not as a copy of Blatt 1.md.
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
  // The link itself goes to the trash, while its target stays in place.
  EXPECT_TRUE(fs::is_symlink(d.korb("files/zeiger")));
}

TEST(Papierkorb, PfadWirdKodiertUndElternKanonisch) {
  Datenordner d;
  d.schreiben("ä b%.txt");
  // umweg points at the data folder itself, so umweg/ä b%.txt reaches the same file.
  d.link("umweg", ".");
  ASSERT_TRUE(papierkorb(d / "umweg/ä b%.txt").ok());
  // The recorded path has umweg resolved away, because the parent is made canonical; the final
  // name is not followed.
  info_pruefen(d.korb("info/ä b%.txt.trashinfo"), d / "ä b%.txt");
  // A space becomes %20, the two UTF-8 bytes of ä become %C3%A4 and % becomes %25, while / ~ - _ .
  // stay as they are.
  EXPECT_EQ(trash_kodieren("/a b/ä%~-_."), "/a%20b/%C3%A4%25~-_.");
}

TEST(Papierkorb, XdgDataHomeVorHome) {
  Datenordner d;
  test::Testordner xdg;
  ::setenv("XDG_DATA_HOME", xdg.pfad().c_str(), 1);
  d.schreiben("a.txt");
  auto r = papierkorb(d / "a.txt");
  ::unsetenv("XDG_DATA_HOME");
  // XDG_DATA_HOME was unset before this ASSERT, so a failure does not leave it set for later
  // tests.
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
  // HOME was restored before asserting, for the same reason.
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
      // A tmpfs mounted on Kurs makes the item a mount point, and a.md is then written into that
      // tmpfs.
      ASSERT_EQ(::mount("kelbo-test", (d / "Kurs").c_str(), "tmpfs", 0, "size=1m"), 0) << "needs root";
    }
    d.schreiben("Kurs/a.md", "a");
    // Kurs/daten does not exist yet; the home trash would be made inside the item.
    if (f.xdg_daten) ::setenv("XDG_DATA_HOME", (d / f.xdg_daten).c_str(), 1);
    auto r = papierkorb(d / "Kurs");
    ::unsetenv("XDG_DATA_HOME");
    // Read before the unmount: once the tmpfs is detached, Kurs shows the empty folder beneath it.
    const bool a_da = d.da_rel("Kurs/a.md");
    std::vector<std::string> im_kurs;
    for (const auto& e : fs::directory_iterator(d / "Kurs")) im_kurs.push_back(e.path().filename().string());
    if (f.einhaengen) ::umount2((d / "Kurs").c_str(), MNT_DETACH);
    ASSERT_FALSE(r.ok());
    // The error names the item and then the case's reason.
    EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: " + (d / "Kurs") + ": " + f.text));
    EXPECT_TRUE(a_da);
    // Nothing new inside Kurs, and in particular no daten folder for a trash.
    EXPECT_THAT(im_kurs, ::testing::ElementsAre("a.md"));
    EXPECT_FALSE(Datenordner::da(d.korb("files/Kurs")));
  }
}

TEST(Einhaengepunkte, LesenUndOberverzeichnis) {
  // Reads the second field of each line of the mount table text, with \040 turned into a space. A
  // line without enough fields, such as "kaputt", is skipped.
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
  // The deepest mount point containing the path, matched by whole components: /data2/x gets "/",
  // not "/data", and /data is its own.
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
  // The mount point is canonical so that p(...) matches the paths the code records.
  void SetUp() override {
    d.heim.ordner("platte");
    punkt = fs::canonical(d.heim / "platte").string();
    // Fails the test where mounting is not allowed. eingehaengt then stays false, so TearDown does
    // not unmount.
    ASSERT_EQ(::mount("kelbo-test", punkt.c_str(), "tmpfs", 0, "mode=0755"), 0) << "needs root";
    eingehaengt = true;
  }
  void TearDown() override {
    if (eingehaengt) ::umount2(punkt.c_str(), MNT_DETACH);
  }
  // Empties the disk and the home trash between the cases of one test.
  void leeren() {
    // Undoes a test::unveraenderlich(punkt, true) from an earlier case before clearing. The home
    // trash is emptied too, so each case starts from nothing.
    test::unveraenderlich(punkt, false);
    for (const auto& e : fs::directory_iterator(punkt)) fs::remove_all(e.path());
    fs::remove_all(d.korb(""));
  }
  void datei(const std::string& rel, const std::string& inhalt = "x") {
    fs::create_directories(fs::path(punkt + "/" + rel).parent_path());
    std::ofstream(punkt + "/" + rel, std::ios::binary) << inhalt;
  }
  std::string p(const std::string& rel) const { return punkt + "/" + rel; }

  // Runs `arbeit` in a child as a user who may not write the top directory, so the home trash
  // (on the other file system) takes a copy of "frei"'s items; the child's exit status.
  int als_niemand(const std::function<int()>& arbeit) {
    // The child runs with uid and gid 65534. frei, everything in it and korbheim are handed to
    // that id, so the child can remove the item and fill its trash.
    const uid_t niemand = 65534;
    // heim is made 0755 so that the other user can pass through it to korbheim.
    d.heim.ordner("korbheim");
    ::chmod(d.heim.pfad().c_str(), 0755);
    // lchown changes links themselves, not what they point to.
    for (const auto& e : fs::recursive_directory_iterator(p("frei"))) ::lchown(e.path().c_str(), niemand, niemand);
    ::chown(p("frei").c_str(), niemand, niemand);
    ::chown((d.heim / "korbheim").c_str(), niemand, niemand);
    pid_t kind = ::fork();
    if (kind < 0) return -1;
    // Only the child sets XDG_DATA_HOME, which points its home trash at korbheim.
    if (kind == 0) {
      ::setenv("XDG_DATA_HOME", (d.heim / "korbheim").c_str(), 1);
      // The gid is dropped first, because after setuid the process may no longer change it; exit
      // status 2 means the drop failed. _exit skips the exit handlers and stdio flushing that the
      // child inherited from the test process.
      if (::setgid(niemand) != 0 || ::setuid(niemand) != 0) ::_exit(2);
      ::_exit(arbeit());
    }
    int status = 0;
    ::waitpid(kind, &status, 0);
    // Returns -1 when fork failed or the child did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The home trash of the child in als_niemand.
  std::string korb(const std::string& rel) const { return d.heim / ("korbheim/Trash/" + rel); }

  Datenordner d;
  std::string punkt;
  bool eingehaengt = false;
  // The current uid as text, for the .Trash-<uid> and .Trash/<uid> names.
  const std::string uid = std::to_string(::getuid());
};

TEST_F(ZweitesDateisystem, OhneTrashWirdTrashUidAngelegt) {
  datei("kurs/a.pdf", "pdf");
  ASSERT_TRUE(papierkorb(p("kurs/a.pdf")).ok());
  EXPECT_FALSE(Datenordner::da(p("kurs/a.pdf")));
  // With no .Trash on the disk, .Trash-<uid> at the top directory takes the item, even though it
  // lay in kurs. The information file keeps the full path.
  EXPECT_EQ(Datenordner::inhalt(p(".Trash-" + uid + "/files/a.pdf")), "pdf");
  info_pruefen(p(".Trash-" + uid + "/info/a.pdf.trashinfo"), p("kurs/a.pdf"));
  EXPECT_FALSE(Datenordner::da(d.korb("files/a.pdf")));
}

TEST_F(ZweitesDateisystem, KlebrigesTrashMitEigenemOrdner) {
  // Mode 01777 means world-writable with the sticky bit, which makes .Trash/<uid> usable.
  fs::create_directories(p(".Trash/" + uid));
  ::chmod(p(".Trash").c_str(), 01777);
  datei("a.pdf");
  ASSERT_TRUE(papierkorb(p("a.pdf")).ok());
  EXPECT_TRUE(Datenordner::da(p(".Trash/" + uid + "/files/a.pdf")));
  EXPECT_TRUE(Datenordner::da(p(".Trash/" + uid + "/info/a.pdf.trashinfo")));
  EXPECT_FALSE(Datenordner::da(p(".Trash-" + uid)));
}

TEST_F(ZweitesDateisystem, TrashOhneKlebebitOderAlsVerknuepfungGiltNicht) {
  // Mode 0777 lacks the sticky bit, so .Trash is passed over and .Trash-<uid> is made instead.
  fs::create_directories(p(".Trash/" + uid));
  ::chmod(p(".Trash").c_str(), 0777);
  datei("a.pdf");
  ASSERT_TRUE(papierkorb(p("a.pdf")).ok());
  EXPECT_TRUE(Datenordner::da(p(".Trash-" + uid + "/files/a.pdf")));

  fs::rename(p(".Trash"), p("echt"));
  ::chmod(p("echt").c_str(), 01777);
  // .Trash now points at a sticky folder; as a link it is still passed over.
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
  // No trash folder is made for the child's uid, since it may not write the top directory.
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
  // The child's exit status is 0 for the expected partial failure, 1 if trashing succeeded and 3
  // for any other error.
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
  // Files that were copied and left unchanged are gone from the old place; the added and the
  // changed ones remain.
  EXPECT_FALSE(Datenordner::da(p("frei/kurs/alt.md")));
  EXPECT_FALSE(Datenordner::da(p("frei/kurs/tief/x.md")));
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/neu.md")), "neu");
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/tief/neu2.md")), "neu2");
  EXPECT_EQ(Datenordner::inhalt(p("frei/kurs/geaendert.md")), "vorher und nachher");
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/alt.md")), "alt");
  // The trash keeps the content as it was copied, before the append.
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/geaendert.md")), "vorher");
  EXPECT_EQ(Datenordner::inhalt(korb("files/kurs/tief/x.md")), "x");
  EXPECT_FALSE(Datenordner::da(korb("files/kurs/neu.md")));
  info_pruefen(korb("info/kurs.trashinfo"), p("frei/kurs"));
}

TEST_F(ZweitesDateisystem, NurEinEigenerKorbImOberverzeichnis) {
  // Anything in the top directory that someone else owns, or could point elsewhere, is passed
  // over: they could read every deleted name there, or replace an item before its restore.
  const uid_t fremd = 12345;
  const std::string eigen = ".Trash-" + uid;
  // Sets the mode before the owner. An ASSERT inside the lambda ends only the lambda.
  auto ordner = [this](const std::string& rel, mode_t modus, uid_t besitzer) {
    fs::create_directories(p(rel));
    ASSERT_EQ(::chmod(p(rel).c_str(), modus), 0);
    ASSERT_EQ(::chown(p(rel).c_str(), besitzer, besitzer), 0);
  };
  struct Fall {
    const char* was;
    std::function<void()> vorbereiten;
    std::string korb;  // the trash folder on the disk that takes the item; empty: the home trash
  };
  const std::vector<Fall> faelle = {
      {"Trash-uid eines anderen mit 0777", [&] { ordner(eigen, 0777, fremd); }, ""},
      {"eigenes Trash-uid, das andere lesen dürfen", [&] { ordner(eigen, 0755, ::getuid()); }, ""},
      {"Trash-uid als Verknüpfung auf einen eigenen Ordner",
       [&] {
         ordner("woanders", 0700, ::getuid());
         fs::create_directory_symlink("woanders", p(eigen));
       },
       ""},
      {"Trash-uid als Datei", [&] { datei(eigen, "keine Mappe"); }, ""},
      {"klebriges Trash, der uid-Ordner gehört einem anderen",
       [&] {
         ordner(".Trash", 01777, 0);
         ordner(".Trash/" + uid, 0700, fremd);
       },
       eigen},
      {"klebriges Trash, der uid-Ordner ist eine Verknüpfung",
       [&] {
         ordner(".Trash", 01777, 0);
         ordner("woanders", 0700, ::getuid());
         fs::create_directory_symlink("../woanders", p(".Trash/" + uid));
       },
       eigen},
      {"klebriges Trash mit eigenem uid-Ordner",
       [&] {
         ordner(".Trash", 01777, 0);
         ordner(".Trash/" + uid, 0700, ::getuid());
       },
       ".Trash/" + uid},
      {"nichts vorbereitet", [] {}, eigen},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    leeren();
    f.vorbereiten();
    datei("kurs/a.pdf", "pdf");
    auto r = papierkorb(p("kurs/a.pdf"));
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_FALSE(Datenordner::da(p("kurs/a.pdf")));
    // korb ends in "/" either way, so "files/..." can be appended.
    const std::string korb = f.korb.empty() ? d.korb("") : p(f.korb + "/");
    EXPECT_EQ(Datenordner::inhalt(korb + "files/a.pdf"), "pdf");
    info_pruefen(korb + "info/a.pdf.trashinfo", p("kurs/a.pdf"));
    for (const char* fach : {"files", "info"}) {
      // Where another place takes the item, nothing may be put into the .Trash-<uid> that was
      // prepared, whatever it is.
      if (f.korb != eigen) {
        EXPECT_FALSE(Datenordner::da(p(eigen + "/" + fach))) << fach;
      }
      // The folder the links point to must stay untouched.
      EXPECT_FALSE(Datenordner::da(p(std::string("woanders/") + fach))) << fach;
    }
    if (f.korb == eigen) {
      // When .Trash-<uid> is made, it must be a real folder of the current user with mode exactly
      // 0700.
      struct stat st {};
      ASSERT_EQ(::lstat(p(eigen).c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::getuid());
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
}

TEST_F(ZweitesDateisystem, NachTeilweisemEntfernenSagtDieAntwortWasWoLiegt) {
  // The top directory takes no trash folder, so the item is copied to the home trash; a folder
  // in it cannot give up its file, so part of the original stays behind.
  datei("kurs/a.md", "a");
  datei("kurs/fest/b.md", "b");
  // fest refuses to give up b.md, and the top directory refuses a trash folder, so the copy into
  // the home trash is taken.
  ASSERT_TRUE(test::unveraenderlich(p("kurs/fest"), true));
  ASSERT_TRUE(test::unveraenderlich(punkt, true));
  auto r = papierkorb(p("kurs"));
  // The flags are lifted before asserting, so a failure does not leave files that cannot be
  // removed.
  test::unveraenderlich(p("kurs/fest"), false);
  test::unveraenderlich(punkt, false);
  ASSERT_FALSE(r.ok());
  // The message must match exactly: where the full copy lies in the home trash, then the file that
  // stayed and its system error.
  EXPECT_EQ(r.fehler(), "Papierkorb: " + p("kurs") + ": nur zum Teil im Papierkorb — eine vollständige Kopie liegt dort als " +
                            d.korb("files/kurs") + ", am alten Ort blieb zurück, was sich nicht entfernen ließ: " +
                            p("kurs/fest/b.md") + ": " + systemfehler(EPERM));
  EXPECT_EQ(Datenordner::inhalt(p("kurs/fest/b.md")), "b");
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/kurs/a.md")), "a");
  EXPECT_EQ(Datenordner::inhalt(d.korb("files/kurs/fest/b.md")), "b");
  info_pruefen(d.korb("info/kurs.trashinfo"), p("kurs"));
}

TEST(Papierkorb, KopieAufEinePlatteDieSpaetScheitertLaesstDasOriginal) {
  // The home trash on a disk that fails a chosen sync or close; the item on a tmpfs whose top
  // directory takes no trash folder, so it is copied there.
  Datenordner d;
  // A FUSE disk whose failures are set through regeln; it holds the home trash through
  // XDG_DATA_HOME below.
  test::FusePlatte platte(false, test::FusePlatte::Mit::regeln);
  ASSERT_TRUE(platte.eingehaengt()) << "needs /dev/fuse and root";
  d.heim.ordner("stick");
  test::Einhaengung stick(d.heim / "stick");
  ASSERT_TRUE(stick.ok()) << "needs root";
  const std::string kurs = stick.punkt() + "/daten/kurs";
  fs::create_directories(kurs + "/tief");
  std::ofstream(kurs + "/a.md") << "a";
  std::ofstream(kurs + "/tief/b.md") << "b";
  // The stick's top directory takes no trash folder, so the item is copied to the home trash on
  // the FUSE disk.
  ASSERT_TRUE(test::unveraenderlich(stick.punkt(), true));
  ::setenv("XDG_DATA_HOME", (platte / "daten").c_str(), 1);
  const std::string korb = platte / "daten/Trash/";
  struct Fall {
    const char* op;
    const char* pfad;
  };
  // Each case makes one flush, fsync or fsyncdir fail, on a copied file, a copied folder or the
  // information file. Rule paths are relative to the FUSE disk's root.
  for (const auto& f : {Fall{"flush", "/daten/Trash/files/kurs/tief/b.md"}, Fall{"fsync", "/daten/Trash/files/kurs/a.md"},
                        Fall{"fsyncdir", "/daten/Trash/files/kurs/tief"}, Fall{"flush", "/daten/Trash/info/kurs.trashinfo"},
                        Fall{"fsync", "/daten/Trash/info/kurs.trashinfo"}}) {
    SCOPED_TRACE(std::string(f.op) + " " + f.pfad);
    platte.regeln(std::string(R"([{"op":")") + f.op + R"(","pfad":")" + f.pfad + R"(","fehler":5}])");
    auto r = papierkorb(kurs);
    // The rules are cleared right after the call, so the checks below and the next case run on a
    // working disk.
    platte.regeln("[]");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: " + kurs +
                                                  ": nicht in den Papierkorb gelegt, es liegt unverändert am alten Ort"));
    EXPECT_THAT(r.fehler(), ::testing::EndsWith(systemfehler(EIO)));
    EXPECT_EQ(Datenordner::inhalt(kurs + "/a.md"), "a");
    EXPECT_EQ(Datenordner::inhalt(kurs + "/tief/b.md"), "b");
    // A failed attempt leaves neither a partial copy nor an information file.
    EXPECT_FALSE(Datenordner::da(korb + "files/kurs"));
    EXPECT_FALSE(Datenordner::da(korb + "info/kurs.trashinfo"));
  }
  // With no rules, the same item then goes through, so the failed attempts left nothing in its
  // way.
  auto r = papierkorb(kurs);
  ::unsetenv("XDG_DATA_HOME");
  test::unveraenderlich(stick.punkt(), false);
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_FALSE(Datenordner::da(kurs));
  EXPECT_EQ(Datenordner::inhalt(korb + "files/kurs/tief/b.md"), "b");
  info_pruefen(korb + "info/kurs.trashinfo", kurs);
}

TEST(Papierkorb, EinAnderesLaufwerkImEintragBleibtUnberuehrt) {
  // The trash on the item's own disk: a rename would take the mounted disk into the trash.
  struct Fall {
    const char* was;
    bool binden;
  };
  for (const auto& f : {Fall{"ein tmpfs", false}, Fall{"ein gebundener Ordner", true}}) {
    SCOPED_TRACE(f.was);
    Datenordner d;
    d.schreiben("Kurs/a.md", "a");
    d.schreiben("anderswo/x.md", "x");
    d.ordner("Kurs/platte");
    // Kurs/platte becomes a mount point: either a bind of anderswo or a fresh tmpfs.
    auto platte = f.binden ? std::make_unique<test::Einhaengung>(d / "anderswo", d / "Kurs/platte")
                           : std::make_unique<test::Einhaengung>(d / "Kurs/platte");
    ASSERT_TRUE(platte->ok()) << "needs root";
    // For the tmpfs, x.md is written into it after mounting; for the bind, anderswo's x.md shows
    // through.
    if (!f.binden) d.schreiben("Kurs/platte/x.md", "x");
    auto r = papierkorb(d / "Kurs");
    ASSERT_FALSE(r.ok());
    // The item is refused as a whole, with the mount point named; the item and the mounted content
    // both stay.
    EXPECT_EQ(r.fehler(), "Papierkorb: " + (d / "Kurs") +
                              ": darin liegt ein anderes Laufwerk — nichts davon geht in den Papierkorb, alles bleibt, "
                              "wie es war (" +
                              (d / "Kurs/platte") + ")");
    EXPECT_EQ(d.lesen("Kurs/a.md"), "a");
    EXPECT_EQ(d.lesen("Kurs/platte/x.md"), "x");
    EXPECT_FALSE(Datenordner::da(d.korb("files/Kurs")));
    EXPECT_FALSE(Datenordner::da(d.korb("info/Kurs.trashinfo")));
  }
}

TEST_F(ZweitesDateisystem, EinAnderesLaufwerkImEintragWirdNichtKopiert) {
  // The trash on another disk: a copy would follow into the mounted disk and empty it.
  struct Fall {
    const char* was;
    bool binden;
  };
  for (const auto& f : {Fall{"ein tmpfs", false}, Fall{"ein gebundener Ordner derselben Platte", true}}) {
    SCOPED_TRACE(f.was);
    leeren();
    datei("kurs/a.md", "a");
    datei("anderswo/x.md", "x");
    fs::create_directories(p("kurs/platte"));
    // Even a bind of a folder on the same tmpfs counts as another mount.
    auto platte = f.binden ? std::make_unique<test::Einhaengung>(p("anderswo"), p("kurs/platte"))
                           : std::make_unique<test::Einhaengung>(p("kurs/platte"));
    ASSERT_TRUE(platte->ok()) << "needs root";
    if (!f.binden) datei("kurs/platte/x.md", "x");
    // Forces the copy into the home trash, where the check must stop the copy as well.
    ASSERT_TRUE(test::unveraenderlich(punkt, true));
    auto r = papierkorb(p("kurs"));
    test::unveraenderlich(punkt, false);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.fehler(), ::testing::StartsWith("Papierkorb: " + p("kurs") + ": darin liegt ein anderes Laufwerk"));
    EXPECT_EQ(Datenordner::inhalt(p("kurs/a.md")), "a");
    EXPECT_EQ(Datenordner::inhalt(p("kurs/platte/x.md")), "x");
    EXPECT_FALSE(Datenordner::da(d.korb("files/kurs")));
    EXPECT_FALSE(Datenordner::da(d.korb("info/kurs.trashinfo")));
  }
}

// Takes each sequence's length from its lead byte (0xxxxxxx, 110xxxxx, 1110xxxx or 11110xxx) and
// requires each following byte to be 10xxxxxx. A sequence cut off by the end of the string fails.
bool gueltiges_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(Papierkorb, NamenAnDerGrenzeWerdenImKorbGekuerzt) {
  struct Fall {
    std::string name;
    bool ordner;
    std::string endung;
  };
  std::string umlaute;
  // 126 two-byte letters make 252 bytes.
  for (int i = 0; i < 126; ++i) umlaute += "\xc3\xa4";
  const std::vector<Fall> faelle = {
      {std::string(241, 'a') + ".pdf", false, ".pdf"},  // 245 bytes: fits once, not with ".2"
      {std::string(251, 'b') + ".pdf", false, ".pdf"},  // 255 bytes
      {std::string(255, 'c'), true, ""},
      {umlaute + ".md", false, ".md"},  // 255 bytes of two-byte letters
      {"x" + umlaute.substr(2) + ".md", false, ".md"},  // the same, but a cut would split a letter
  };
  // Each name is trashed twice, so the second copy needs a numbered name. The information file
  // adds ".trashinfo", which is 10 bytes. A 245-byte name gives 255 the first time, but 257 with
  // ".2", so it must be cut. The 255-byte names must be cut at once. The leading "x" shifts every
  // two-byte letter by one byte against the case above.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name.size());
    Datenordner d;
    for (const char* inhalt : {"eins", "zwei"}) {
      if (f.ordner)
        d.schreiben(f.name + "/inhalt.txt", inhalt);
      else
        d.schreiben(f.name, inhalt);
      auto r = papierkorb(d / f.name);
      ASSERT_TRUE(r.ok()) << r.fehler();
      EXPECT_FALSE(d.da_rel(f.name));
    }
    // Each information file names its item in "files" and keeps the whole original path.
    std::vector<std::string> inhalte;
    for (const auto& e : fs::directory_iterator(d.korb("info"))) {
      const std::string info = e.path().filename().string();
      ASSERT_TRUE(info.ends_with(".trashinfo")) << info;
      EXPECT_LE(info.size(), 255u);
      // Strips the 10 bytes of ".trashinfo" to get the name in files.
      const std::string im_korb = info.substr(0, info.size() - 10);
      EXPECT_TRUE(gueltiges_utf8(im_korb)) << im_korb;
      // The extension must survive the cut, ahead of any ".2".
      const std::string ohne_nummer = im_korb.ends_with(".2") ? im_korb.substr(0, im_korb.size() - 2) : im_korb;
      EXPECT_TRUE(ohne_nummer.ends_with(f.endung)) << im_korb;
      info_pruefen(e.path().string(), d / f.name);
      // Reading through the shortened name in files shows that the information file and the item
      // agree.
      inhalte.push_back(Datenordner::inhalt(d.korb("files/" + im_korb + (f.ordner ? "/inhalt.txt" : ""))));
    }
    // Both contents must be reachable, so the two shortened names differ.
    EXPECT_THAT(inhalte, ::testing::UnorderedElementsAre("eins", "zwei"));
  }
}

}  // namespace
}  // namespace kelbo

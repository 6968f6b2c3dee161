/*
 * Tests the checks that decide whether a path may become the account folder or hold a new one.
 * systemordner sorts paths into system and user paths against a home, ordner_pruefen and
 * ort_pruefen return either a Befund or a Meldung whose code names the refusal, and inhalt_zaehlen
 * counts a folder's content. The Pruefen fixture builds a temporary home with current, standard,
 * app and list folders and fills one Pruefkontext from it, so every case runs against the same
 * layout. Further tests cover the write probe, network-drive detection, trash folders of a disk
 * and the depth and size limits of counting.
 */
#include "ordnerwahl/pruefung.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "gemeinsam/einhaengung.hpp"
#include "gemeinsam/testheim.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"

namespace kelbo {
namespace {

// Reduces a folder check to one string so table rows can compare it: the Meldung's code on
// refusal, else the fixed word "befund", which a refusal code of that spelling could not be told
// apart from.
std::string code(const std::variant<Befund, Meldung>& r) {
  return std::holds_alternative<Meldung>(r) ? std::get<Meldung>(r).code : "befund";
}
// Same reduction for ort_pruefen, whose success is a path; "pfad" stands for any accepted path,
// which the caller then reads with std::get.
std::string code(const std::variant<std::string, Meldung>& r) {
  return std::holds_alternative<Meldung>(r) ? std::get<Meldung>(r).code : "pfad";
}

// Paths and whether systemordner counts them as system folders for the home /home/u. "/./.."
// resolves to "/". /home, /media and /mnt themselves, or /run/media/u/disk, are system, while
// folders further below them are the user's own. .config and .local/share inside the home are
// system, and "/varx" is not.
TEST(Systemordner, Tabelle) {
  const std::optional<std::string> heim = "/home/u";
  struct Fall {
    const char* pfad;
    bool system;
  } faelle[] = {
      {"/", true},          {"/./..", true},          {"/home", true},          {"/home/other/Projekt", false},
      {"/media", true},     {"/media/disk/Uni", false}, {"/mnt/usb/Uni", false}, {"/run/media/u/disk", true},
      {"/etc/x", true},     {"/usr", true},           {"/home/u/.config/x", true}, {"/home/u/.local/share/k", true},
      {"/home/u/Uni", false}, {"/varx", false},       {"/srv/daten", true},
  };
  for (const auto& f : faelle) EXPECT_EQ(systemordner(f.pfad, heim), f.system) << f.pfad;
  // Without a known home, a .config folder under a home is not recognised, so the home-relative
  // rules depend on the optional home.
  EXPECT_FALSE(systemordner("/home/u/.config/x", std::nullopt));
}

// Fixture: a temporary home with nested folders, one file at voll/unter/a.md and a plain file
// "datei". The context sets aktuell as the current folder, the home as heim, and Documents and the
// home itself as standard folders. It also lists one existing and one absent app folder, and two
// list folders; the second is flagged true and is not created here.
class Pruefen : public ::testing::Test {
 protected:
  test::Testheim heim;
  Pruefkontext kontext;
  // Canonical form of a path inside the home; the result is dereferenced unchecked, so rel must
  // resolve, as every folder made in SetUp does.
  std::string k(const std::string& rel) { return *kanonisch(heim / rel); }
  void SetUp() override {
    for (const char* o : {"aktuell/innen", "Documents/Uni", "app/daten", "liste/Mathe", "leer", "voll/unter"})
      heim.ordner(o);
    heim.schreiben("voll/unter/a.md", "a");
    heim.schreiben("datei", "x");
    // aktuell and heim are given in canonical form; the other lists use plain joined paths.
    kontext.aktuell = k("aktuell");
    kontext.heim = k("");
    kontext.standard_ordner = {heim / "Documents", heim.pfad()};
    kontext.app_ordner = {heim / "app/daten", heim / "app/gibtsnicht"};
    kontext.listen_ordner = {{heim / "liste/Mathe", false}, {heim / "kontoordner", true}};
  }
};

// Each row pairs a path with the code the check must return, and every call is independent. The
// home holds the current folder, so it gives "enthaelt_alten". A missing path below a list folder
// reports "fehlt" rather than "liste", and a folder under the true-flagged list entry gives
// "konto". Documents as a whole standard folder is "zu_gross", while a folder inside it is
// accepted. Both the app folder and its parent app are refused.
TEST_F(Pruefen, AblehnungenDesOrdners) {
  // Created here, not in SetUp, so only this test has the konto list folder on disk.
  heim.ordner("kontoordner/x");
  struct Fall {
    std::string pfad, code;
  } faelle[] = {
      {heim / "gibtsnicht", "fehlt"},        {heim / "datei", "kein_ordner"},
      {"/usr/share", "system"},              {heim / "aktuell", "gleich"},
      {heim / "aktuell/innen", "im_alten"},  {heim.pfad(), "enthaelt_alten"},
      {heim / "liste", "liste"},             {heim / "liste/Mathe/x", "fehlt"},
      {heim / "kontoordner/x", "konto"},     {heim / "Documents", "zu_gross"},
      {heim / "Documents/Uni", "befund"},    {heim / "app/daten", "app"},
      {heim / "app", "app"},                 {heim / "leer", "befund"},
  };
  for (const auto& f : faelle) EXPECT_EQ(code(ordner_pruefen(f.pfad, kontext)), f.code) << f.pfad;
  // With no current folder the former "gleich" case is accepted, so the current-folder rules apply
  // only while aktuell is set.
  kontext.aktuell.reset();
  EXPECT_EQ(code(ordner_pruefen(heim / "aktuell", kontext)), "befund");
  // The German text differs between the two checks for the same missing path: one speaks of a
  // folder, the other of a place.
  auto texte = std::get<Meldung>(ordner_pruefen(heim / "gibtsnicht", kontext));
  EXPECT_EQ(texte.de, "Diesen Ordner gibt es nicht.");
  EXPECT_EQ(std::get<Meldung>(ort_pruefen(heim / "gibtsnicht", "x", kontext)).de, "Diesen Ort gibt es nicht.");
}

TEST_F(Pruefen, BefundZaehltUndErkennt) {
  auto leer = std::get<Befund>(ordner_pruefen(heim / "leer", kontext));
  EXPECT_EQ(leer.art, Befundart::leer);
  EXPECT_FALSE(leer.kelbo);

  // Names the count leaves out: with only these and a mark inside, the folder still counts as
  // empty with zero files and zero folders.
  for (const char* n : {".DS_Store", "Thumbs.db", "desktop.ini", "Icon\r", ".localized", ".kelbo-tmp-1-2"})
    heim.schreiben(std::string("leer/") + n, "x");
  // The mark itself adds nothing to the counts either, yet sets kelbo.
  ASSERT_TRUE(marke_setzen(heim / "leer", Markenstatus::aktiv, std::nullopt, std::nullopt));
  leer = std::get<Befund>(ordner_pruefen(heim / "leer", kontext));
  EXPECT_EQ(leer.art, Befundart::leer);
  EXPECT_TRUE(leer.kelbo);
  EXPECT_EQ(leer.dateien + leer.ordner, 0u);

  // voll now holds unter, .obsidian and unter/a.md, hence two folders and one file; .obsidian both
  // counts as a folder and sets the obsidian flag.
  heim.ordner("voll/.obsidian");
  auto voll = std::get<Befund>(ordner_pruefen(heim / "voll", kontext));
  EXPECT_EQ(voll.pfad, k("voll"));
  EXPECT_EQ(voll.art, Befundart::inhalt);
  EXPECT_EQ(voll.dateien, 1u);
  EXPECT_EQ(voll.ordner, 2u);
  EXPECT_TRUE(voll.obsidian);
  EXPECT_FALSE(voll.gekuerzt);

  // An interrupted move from the current folder continues, even with files in it.
  ASSERT_TRUE(marke_setzen(heim / "voll", Markenstatus::umzug, k("aktuell"), std::nullopt));
  EXPECT_EQ(std::get<Befund>(ordner_pruefen(heim / "voll", kontext)).art, Befundart::fortsetzen);
  // A move mark whose source is some other place does not continue, so the content counts as plain
  // inhalt again.
  ASSERT_TRUE(marke_setzen(heim / "voll", Markenstatus::umzug, heim / "woanders", std::nullopt));
  EXPECT_EQ(std::get<Befund>(ordner_pruefen(heim / "voll", kontext)).art, Befundart::inhalt);
  // An unreadable mark file is treated as no mark at all, not as an error of the check.
  heim.schreiben("voll/.kelbo-ordner.json", "{kaputt");
  auto kaputt = std::get<Befund>(ordner_pruefen(heim / "voll", kontext));
  EXPECT_FALSE(kaputt.kelbo);
  EXPECT_EQ(kaputt.art, Befundart::inhalt);

  // A symbolic link is followed to its canonical target.
  ASSERT_EQ(::symlink((heim / "voll").c_str(), (heim / "link").c_str()), 0);
  // pfad holds the canonical target of the link, not the link name that was given.
  EXPECT_EQ(std::get<Befund>(ordner_pruefen(heim / "link", kontext)).pfad, k("voll"));
}

// ort_pruefen checks a parent place plus the name of a folder to create there and returns the full
// path. A taken name gets the next free numbered variant: Uni exists, so the result is "Uni (2)",
// while the free name Neu is kept.
TEST_F(Pruefen, OrtMitFreiemNamen) {
  heim.ordner("ort/Uni");
  auto r = ort_pruefen(heim / "ort", "Uni", kontext);
  ASSERT_EQ(code(r), "pfad");
  EXPECT_EQ(std::get<std::string>(r), k("ort") + "/Uni (2)");
  EXPECT_EQ(std::get<std::string>(ort_pruefen(heim / "ort", "Neu", kontext)), k("ort") + "/Neu");
  EXPECT_EQ(code(ort_pruefen(heim / "datei", "Uni", kontext)), "kein_ordner");
  // The place aktuell gives im_alten rather than gleich, because the new folder would lie inside
  // the current one.
  EXPECT_EQ(code(ort_pruefen(heim / "aktuell", "Uni", kontext)), "im_alten");
  EXPECT_EQ(code(ort_pruefen(heim / "app/daten", "x", kontext)), "app");
  EXPECT_EQ(code(ort_pruefen(heim / "app", "gibtsnicht", kontext)), "app");
  EXPECT_EQ(code(ort_pruefen(heim / "liste/Mathe", "x", kontext)), "liste");
  EXPECT_EQ(code(ort_pruefen("/usr", "x", kontext)), "system");
  EXPECT_EQ(std::get<Meldung>(ort_pruefen("/usr", "x", kontext)).de,
            "Das ist ein Ordner des Systems — wähle einen eigenen Ort, zum Beispiel Dokumente.");
  // The home itself is a fine place: only a folder may not be a whole standard folder.
  EXPECT_EQ(code(ort_pruefen(heim.pfad(), "Kelbo", kontext)), "pfad");
}

// A read-only tmpfs is mounted over the folder so that writing really fails; where mounting is not
// allowed, the test is skipped instead of failing.
TEST_F(Pruefen, SchreibschutzUndKeineProbeBleibt) {
  heim.ordner("nurlesen");
  if (::mount("tmpfs", (heim / "nurlesen").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "no read-only mount possible here";
  EXPECT_EQ(code(ordner_pruefen(heim / "nurlesen", kontext)), "schreibschutz");
  EXPECT_EQ(code(ort_pruefen(heim / "nurlesen", "x", kontext)), "schreibschutz");
  ::umount((heim / "nurlesen").c_str());

  // schreibprobe succeeds on a writable folder and leaves the folder empty afterwards; it fails on
  // a path that does not exist.
  EXPECT_TRUE(schreibprobe(heim / "leer"));
  EXPECT_TRUE(std::filesystem::is_empty(heim / "leer"));
  EXPECT_FALSE(schreibprobe(heim / "gibtsnicht"));
}

// netzlaufwerk is false for tmpfs, for the temporary home and for a path that does not exist.
TEST_F(Pruefen, TmpfsIstLokal) {
  EXPECT_FALSE(netzlaufwerk("/dev/shm"));
  EXPECT_FALSE(netzlaufwerk(heim.pfad()));
  EXPECT_FALSE(netzlaufwerk(heim / "gibtsnicht"));
}

TEST_F(Pruefen, DerKorbEinerPlatteZaehltNicht) {
  // A whole disk as the folder: its trash in the top directory is neither files nor folders.
  heim.ordner("stick");
  // Einhaengung makes stick the top of its own mount, the disk of this test; ok() is false without
  // root.
  test::Einhaengung platte(heim / "stick");
  ASSERT_TRUE(platte.ok()) << "needs root";
  heim.schreiben("stick/.Trash-1000/files/alt.md", "gelöscht");
  heim.schreiben("stick/.Trash/1001/files/x", "gelöscht");
  // A mark with status liste is present, so kelbo is true while the trash folders keep both counts
  // at zero.
  heim.schreiben("stick/.kelbo-ordner.json", "{\"v\":1,\"status\":\"liste\",\"am\":0}");
  auto leer = std::get<Befund>(ordner_pruefen(heim / "stick", kontext));
  EXPECT_EQ(leer.art, Befundart::leer);
  EXPECT_EQ(leer.dateien + leer.ordner, 0u);
  EXPECT_TRUE(leer.kelbo);
  // Below the top directory a folder of the trash name is ordinary content, so Kurs/.Trash-1000
  // and its file are counted.
  heim.schreiben("stick/Kurs/.Trash-1000/a.md", "a");
  auto z = inhalt_zaehlen(heim / "stick");
  EXPECT_EQ(z.ordner, 2u);  // Kurs and the folder of that name below it
  EXPECT_EQ(z.dateien, 1u);
}

// Creates 250000 empty files in one folder and expects inhalt_zaehlen to stop at 200000 entries in
// all and set gekuerzt.
TEST(Zaehlen, EndetBei200000) {
  // In memory where possible: a quarter of a million files.
  std::string muster = std::filesystem::exists("/dev/shm") ? "/dev/shm/kelbo-viel-XXXXXX" : "/tmp/kelbo-viel-XXXXXX";
  // mkdtemp replaces the X characters in place, so muster holds the real path afterwards.
  ASSERT_TRUE(::mkdtemp(muster.data()));
  const std::string ordner = muster;
  std::filesystem::create_directories(ordner + "/a");
  for (int i = 0; i < 250000; ++i) {
    std::string p = ordner + "/a/" + std::to_string(i);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto z = inhalt_zaehlen(ordner);
  // The folder is removed before the assertions, so a failing check still leaves no quarter
  // million files behind.
  std::filesystem::remove_all(ordner);
  EXPECT_TRUE(z.gekuerzt);
  EXPECT_EQ(z.dateien + z.ordner, 200000u);
}

// A chain t/d/.../d of 26 levels plus one file and a symbolic link to "/".
TEST(Zaehlen, TiefeUndLinks) {
  test::Testheim heim;
  std::string tief = "t";
  for (int i = 0; i < 26; ++i) tief += "/d";
  heim.ordner(tief);
  heim.schreiben("t/datei", "x");
  ASSERT_EQ(::symlink("/", (heim / "t/link").c_str()), 0);
  auto z = inhalt_zaehlen(heim / "t");
  // Folders down to depth 24 are listed, so 25 levels of "d" are counted.
  EXPECT_EQ(z.ordner, 25u);
  // Two files: t/datei and the link, which counts as a file and is not followed into "/".
  EXPECT_EQ(z.dateien, 2u);
  EXPECT_FALSE(z.gekuerzt);
}

}  // namespace
}  // namespace kelbo

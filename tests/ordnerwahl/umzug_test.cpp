/*
 * Tests umzug_arbeiter, which copies a source folder into a target and returns an Umzugsbericht or
 * an error. It merges into existing folders, renames on name clashes, leaves out special names,
 * links and fifos, and reports progress through an Ereignisse sink. The Ordner helper makes and
 * removes temporary folders. Umzugstest wires a source, a target, a Mitschrift and a cancel flag
 * into each call, with a clock that decides how often progress is sent. The Mitschrift's callback
 * cancels the move or changes the source at a chosen event; smaller tests cover freier_name,
 * name_ueberspringen and dateien_gleich.
 */
#include "ordnerwahl/umzug.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/einhaengung.hpp"
#include "rahmen/kern/dienste.hpp"
#include "umzug_mitschrift.hpp"

namespace kelbo {
namespace {

using test::Mitschrift;

class Ordner {
 public:
  Ordner() {
    char muster[] = "/tmp/kelbo-umzug-XXXXXX";
    // mkdtemp fills in the template in place and returns its address, which is copied into pfad_
    // before muster goes out of scope.
    pfad_ = ::mkdtemp(muster);
  }
  ~Ordner() { std::system(("rm -rf '" + pfad_ + "'").c_str()); }
  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }

  // Creates each missing parent below pfad_ one level at a time before writing, starting the
  // search after the slash that follows pfad_; mkdir errors for folders that already exist are
  // ignored.
  void datei(const std::string& rel, const std::string& inhalt) const {
    auto p = *this / rel;
    for (auto i = p.find('/', pfad_.size() + 1); i != std::string::npos; i = p.find('/', i + 1))
      ::mkdir(p.substr(0, i).c_str(), 0777);
    std::ofstream(p, std::ios::binary) << inhalt;
  }
  void ordner(const std::string& rel) const { std::system(("mkdir -p '" + (*this / rel) + "'").c_str()); }
  std::string lesen(const std::string& rel) const {
    std::ifstream f(*this / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool da(const std::string& rel) const {
    struct stat st {};
    // lstat, so a symbolic link counts as present by itself, whatever it points to.
    return ::lstat((*this / rel).c_str(), &st) == 0;
  }
  // Names in one folder that start with the temporary prefix, at any depth.
  int temporaere() const {
    // Counts with find and wc; -1 means the output could not be read, and 0 is also returned when
    // popen fails.
    std::string befehl = "find '" + pfad_ + "' -name '.kelbo-tmp-*' | wc -l";
    FILE* f = ::popen(befehl.c_str(), "r");
    int n = 0;
    if (f) {
      if (std::fscanf(f, "%d", &n) != 1) n = -1;
      ::pclose(f);
    }
    return n;
  }

 private:
  std::string pfad_;
};

// Each test gets fresh source and target folders, a recording sink and a cancel flag that stays
// false unless the test sets it.
struct Umzugstest : ::testing::Test {
  Ordner quelle, ziel;
  Mitschrift ereignisse;
  std::atomic<bool> abbrechen{false};
  // jetzt_ms is the default clock; a fixed or a stepping clock makes the number of progress events
  // predictable.
  Ergebnis<Umzugsbericht> los(Umzugsuhr uhr = jetzt_ms) {
    return umzug_arbeiter(abbrechen, ereignisse, quelle.pfad(), ziel.pfad(), uhr);
  }
  // Three files of six bytes in all, one of them in a subfolder.
  void drei_dateien() {
    quelle.datei("a", "1");
    quelle.datei("b", "22");
    quelle.datei("c/d", "333");
  }
};

// With no source the move succeeds with every count zero and sends no progress event, unlike an
// empty source, which sends one.
TEST_F(Umzugstest, OhneQuelleNullenUndKeinEreignis) {
  auto r = umzug_arbeiter(abbrechen, ereignisse, std::nullopt, ziel.pfad());
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(umzugsbericht_json(*r).dump(),
            R"({"kopiert":0,"gleich":0,"bytes":0,"ordner":0,"ausgelassen":0,"umbenannt":[]})");
  EXPECT_TRUE(ereignisse.umzug.empty());
}

TEST_F(Umzugstest, KopiertZusammenfuehrtUndBenenntUm) {
  quelle.datei("Notizen/a.md", "gleich");
  quelle.datei("Skript.pdf", "neu");
  quelle.datei("Kurs/b.txt", "bbb");
  quelle.datei("Kurs/tief/c.txt", "c");
  quelle.datei("Mappe/d.txt", "dd");
  quelle.datei(".DS_Store", "x");
  quelle.datei(".kelbo-ordner.json", "{}");
  quelle.datei("Mappe/.kelbo-tmp-1-2", "rest");
  ASSERT_EQ(::symlink("/etc/passwd", (quelle / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((quelle / "rohr").c_str(), 0600), 0);

  ziel.datei("Notizen/a.md", "gleich");
  ziel.datei("Skript.pdf", "alt");
  ziel.datei("Skript (2).pdf", "auch belegt");
  ziel.datei("Kurs", "eine Datei, wo die Quelle einen Ordner hat");
  ziel.ordner("Mappe");
  ziel.datei(".kelbo-ordner.json", "marke");

  auto r = los();
  ASSERT_TRUE(r) << r.fehler();
  const auto& b = *r;
  EXPECT_EQ(b.gleich, 1u);
  EXPECT_EQ(b.kopiert, 4u);  // Skript.pdf, Kurs/b.txt, Kurs/tief/c.txt, Mappe/d.txt
  // Bytes of the four copied files "neu", "bbb", "c" and "dd"; the equal file adds nothing.
  EXPECT_EQ(b.bytes, 3u + 3u + 1u + 2u);
  EXPECT_EQ(b.ordner, 2u);  // "Kurs (2)" and "Kurs (2)/tief"; Notizen and Mappe were there
  EXPECT_EQ(b.ausgelassen, 1u);
  ASSERT_EQ(b.umbenannt.size(), 3u);
  // Each rename is listed by relative source and target path; a renamed folder shows up through
  // the files inside it.
  EXPECT_EQ(b.umbenannt[0].von, "Kurs/b.txt");
  EXPECT_EQ(b.umbenannt[0].nach, "Kurs (2)/b.txt");
  EXPECT_EQ(b.umbenannt[1].von, "Kurs/tief/c.txt");
  EXPECT_EQ(b.umbenannt[1].nach, "Kurs (2)/tief/c.txt");
  EXPECT_EQ(b.umbenannt[2].von, "Skript.pdf");
  EXPECT_EQ(b.umbenannt[2].nach, "Skript (3).pdf");

  EXPECT_EQ(ziel.lesen("Skript.pdf"), "alt");
  EXPECT_EQ(ziel.lesen("Skript (3).pdf"), "neu");
  EXPECT_EQ(ziel.lesen("Kurs (2)/tief/c.txt"), "c");
  EXPECT_EQ(ziel.lesen("Mappe/d.txt"), "dd");
  EXPECT_EQ(ziel.lesen(".kelbo-ordner.json"), "marke");
  EXPECT_FALSE(ziel.da(".DS_Store"));
  EXPECT_FALSE(ziel.da("link"));
  EXPECT_FALSE(ziel.da("rohr"));
  EXPECT_EQ(ziel.temporaere(), 0);
  EXPECT_EQ(quelle.lesen("Skript.pdf"), "neu");  // the source is untouched
}

// A file under 40 nested folders is copied and all 40 folders are created. One more level makes
// the whole move fail, naming the folder that is too deep, the 41st "e".
TEST_F(Umzugstest, VierzigEbenenGehenEinundvierzigNicht) {
  std::string tief;
  // Builds e/e/.../e with 40 components and no leading slash.
  for (int i = 0; i < 40; ++i) tief += (i ? "/" : "") + std::string("e");
  quelle.datei(tief + "/x.txt", "x");
  auto r = los();
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(r->kopiert, 1u);
  EXPECT_EQ(r->ordner, 40u);

  Ordner quelle2, ziel2;
  quelle2.datei(tief + "/e/x.txt", "x");
  auto r2 = umzug_arbeiter(abbrechen, ereignisse, quelle2.pfad(), ziel2.pfad());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.fehler(), "zu tief verschachtelt: " + quelle2.pfad() + "/" + tief + "/e");
}

// A clock that never advances: with it only the opening and the final progress event are sent.
std::uint64_t stehende_uhr() { return 1000; }
// Each call reads 150 ms later than the last; the counter is static, so it keeps rising across
// tests in the same process.
std::uint64_t uhr_in_150_ms_schritten() {
  static std::atomic<std::uint64_t> jetzt{0};
  return jetzt += 150;
}

// The first event announces the plan of three files and six bytes with nothing done; the second
// reports everything done.
TEST_F(Umzugstest, SchnellerPlanGibtGenauZweiEreignisse) {
  drei_dateien();
  ASSERT_TRUE(los(stehende_uhr));
  ASSERT_EQ(ereignisse.umzug.size(), 2u);
  EXPECT_EQ(ereignisse.umzug[0].dump(), R"({"dateien":0,"gesamt":3,"bytes":0,"gesamt_bytes":6})");
  EXPECT_EQ(ereignisse.umzug[1].dump(), R"({"dateien":3,"gesamt":3,"bytes":6,"gesamt_bytes":6})");
}

// With 150 ms passing per clock read, an event follows each file: one at zero done and one after
// each of the three files.
TEST_F(Umzugstest, LangsamerPlanMeldetJedeDateiNach150ms) {
  drei_dateien();
  ASSERT_TRUE(los(uhr_in_150_ms_schritten));
  ASSERT_EQ(ereignisse.umzug.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ereignisse.umzug[i]["dateien"], i);
}

TEST_F(Umzugstest, FortschrittInPlanreihenfolgeAuchWennSpaetereFrueherFertigSind) {
  // The first file is large, the ones after it small: copied side by side, they end first.
  std::vector<std::uint64_t> groessen;
  for (int i = 0; i < 300; ++i) {
    // File 0 is 3 MiB, the rest are 1 to 7 bytes. The names spread the 300 files over folders k000
    // to k009, so k000 holds files 0, 10, 20 and so on.
    std::string inhalt(i == 0 ? 3 << 20 : 1 + i % 7, static_cast<char>('a' + i % 26));
    char name[16];
    std::snprintf(name, sizeof name, "k%03d/n%03d", i % 10, i);
    quelle.datei(name, inhalt);
  }
  // The plan's order: by folder, then by name.
  for (int ordner = 0; ordner < 10; ++ordner)
    for (int i = ordner; i < 300; i += 10) groessen.push_back(i == 0 ? 3 << 20 : 1 + i % 7);
  auto r = los(uhr_in_150_ms_schritten);
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(r->kopiert, 300u);
  // 301 events: the opening one with zero done plus one per file.
  ASSERT_EQ(ereignisse.umzug.size(), 301u);
  std::uint64_t bytes = 0;
  // Event i must report exactly the bytes of the first i files in plan order. This shows progress
  // follows that order even though the large first file finishes last.
  for (std::size_t i = 0; i <= 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ereignisse.umzug[i]["dateien"], i);
    EXPECT_EQ(ereignisse.umzug[i]["bytes"], bytes);
    if (i < 300) bytes += groessen[i];
  }
}

// An empty source still sends exactly one event, with zero total and zero done.
TEST_F(Umzugstest, LeereOderFehlendeQuelleEinNullereignis) {
  ASSERT_TRUE(los());
  ASSERT_EQ(ereignisse.umzug.size(), 1u);
  EXPECT_EQ(ereignisse.umzug[0]["gesamt"], 0);
  EXPECT_EQ(ereignisse.umzug[0]["dateien"], 0);
}

// Cancels during a 200 MiB copy. Neither the temporary file nor the final name may remain, and the
// error kind must be abgebrochen.
TEST_F(Umzugstest, AbbruchMittenInGrosserDateiLaesstKeineTempdatei) {
  quelle.datei("klein.txt", "k");
  {
    std::ofstream f(quelle / "gross.bin", std::ios::binary);
    std::string block(1 << 20, 'g');
    for (int i = 0; i < 200; ++i) f << block;
  }
  // Stop the moment the temporary file of the large copy is created (inotify wakes at once; the
  // copy then still has 200 blocks to go, each checking the flag first).
  int wache = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(wache, 0);
  ASSERT_GE(::inotify_add_watch(wache, ziel.pfad().c_str(), IN_CREATE), 0);
  // Sets the cancel flag on the first created .kelbo-tmp- name in the target. It also sets the
  // flag when poll times out after 30 s or fails, so the test cannot hang.
  std::thread beobachter([&] {
    alignas(inotify_event) char puffer[4096];
    pollfd p{wache, POLLIN, 0};
    while (!abbrechen && ::poll(&p, 1, 30000) > 0) {
      ssize_t n = ::read(wache, puffer, sizeof puffer);
      // Walks the packed records in the buffer: each is the fixed header followed by len bytes of
      // name.
      for (ssize_t i = 0; i < n;) {
        auto* e = reinterpret_cast<inotify_event*>(puffer + i);
        // len is zero for events about the watched folder itself, which carry no name.
        if (e->len && std::string_view(e->name).starts_with(".kelbo-tmp-")) abbrechen = true;
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    abbrechen = true;
  });
  auto r = los();
  beobachter.join();
  ::close(wache);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "abgebrochen");
  EXPECT_EQ(r.art(), Fehlerart::abgebrochen);
  EXPECT_EQ(ziel.temporaere(), 0);
  EXPECT_FALSE(ziel.da("gross.bin"));
}

// The callback fires on the last progress event and rewrites a.txt from "eins" to "eint", same
// size, different content, so only the final check can notice.
TEST_F(Umzugstest, NachDemVergleichGeaenderteQuelleFaelltInDerSchlusspruefung) {
  quelle.datei("a.txt", "eins");
  quelle.datei("b.txt", "zwei");
  // The event for the last file comes after every copy was compared, before the final check.
  ereignisse.bei_umzug = [&](const Json& j) {
    if (j["dateien"] == j["gesamt"] && j["gesamt"] != 0) quelle.datei("a.txt", "eint");
  };
  auto r = los();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Schlussprüfung: a.txt weicht ab oder fehlt");
  // Only a stop asked for by the user counts as cancelled; a failure does not.
  EXPECT_EQ(r.art(), Fehlerart::allgemein);
}

// Forty files d100 to d139 of 1 to 40 bytes. After the last event every file from index 10 on gets
// new content of the same size, and the error must name d110, the first of them in plan order.
TEST_F(Umzugstest, SchlusspruefungNenntDieErsteAbweichungInPlanreihenfolge) {
  for (int i = 0; i < 40; ++i) quelle.datei("d" + std::to_string(100 + i) + ".txt", std::string(1 + i, 'x'));
  // Every file from the tenth on differs by the final check; the tenth is the one named.
  ereignisse.bei_umzug = [&](const Json& j) {
    if (j["dateien"] == j["gesamt"] && j["gesamt"] != 0)
      for (int i = 10; i < 40; ++i) quelle.datei("d" + std::to_string(100 + i) + ".txt", std::string(1 + i, 'y'));
  };
  auto r = los();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Schlussprüfung: d110.txt weicht ab oder fehlt");
}

// Numbering starts at (2) whether or not the plain name is taken, and it goes before the last
// extension: "archiv.tar.gz" becomes "archiv.tar (2).gz". A leading dot stays part of the name,
// and a trailing dot stays at the end. Skript.pdf and "Skript (2).pdf" exist, so the next free
// name is "(3)".
TEST(FreierName, Varianten) {
  Ordner o;
  o.datei("Skript.pdf", "");
  o.datei("Skript (2).pdf", "");
  struct Fall {
    const char* name;
    const char* frei;
  } faelle[] = {
      {"Skript.pdf", "Skript (3).pdf"}, {".hidden", ".hidden (2)"},   {"archiv.tar.gz", "archiv.tar (2).gz"},
      {"Ordner", "Ordner (2)"},         {"ende.", "ende (2)."},
  };
  for (const auto& f : faelle) {
    auto frei = freier_name(o.pfad(), f.name);
    ASSERT_TRUE(frei) << f.name;
    EXPECT_EQ(*frei, f.frei) << f.name;
  }
  // voll and "voll (2)" to "voll (999)" are all taken, so no name is found: numbering stops at
  // 999.
  o.datei("voll", "");
  for (int n = 2; n <= 999; ++n) o.datei("voll (" + std::to_string(n) + ")", "");
  EXPECT_FALSE(freier_name(o.pfad(), "voll"));
}

// Exact names, case-sensitive, plus any name that starts with ".kelbo-tmp-"; Icon is skipped only
// with its trailing carriage return, passed here with an explicit length.
TEST(NameUeberspringen, Tabelle) {
  for (const char* n : {".DS_Store", ".localized", "Thumbs.db", "desktop.ini", ".kelbo-ordner.json", ".kelbo-tmp-",
                        ".kelbo-tmp-12-3"})
    EXPECT_TRUE(name_ueberspringen(n)) << n;
  EXPECT_TRUE(name_ueberspringen(std::string_view("Icon\r", 5)));
  for (const char* n : {"Icon", "thumbs.db", ".kelbo-tmp", ".ds_store", "a.kelbo-tmp-1", ".kelbo-ordner.json.bak"})
    EXPECT_FALSE(name_ueberspringen(n)) << n;
}

// dateien_gleich compares size and content and is false against a folder; a missing side is an
// error rather than false, and the error text carries the system error number.
TEST(DateienGleich, InhaltGroesseUndArt) {
  Ordner o;
  o.datei("a", "hallo");
  o.datei("b", "hallo");
  o.datei("c", "hallx");
  o.datei("d", "hallo!");
  o.ordner("e");
  EXPECT_TRUE(*dateien_gleich(o / "a", o / "b"));
  EXPECT_FALSE(*dateien_gleich(o / "a", o / "c"));
  EXPECT_FALSE(*dateien_gleich(o / "a", o / "d"));
  EXPECT_FALSE(*dateien_gleich(o / "a", o / "e"));
  auto fehlt = dateien_gleich(o / "a", o / "fehlt");
  ASSERT_FALSE(fehlt);
  EXPECT_NE(fehlt.fehler().find("(os error 2)"), std::string::npos);
}

// Only the trash folders .Trash-1000 and .Trash in the top directory are left out; .Trash-abc and
// a trash name inside Kurs are copied like any folder.
TEST_F(Umzugstest, DerKorbEinerPlatteZiehtNichtMit) {
  // The source is a whole disk: the trash folders in its top directory are no course data.
  test::Einhaengung platte(quelle.pfad());
  ASSERT_TRUE(platte.ok()) << "needs root";
  quelle.datei("a.md", "a");
  quelle.datei(".Trash-1000/files/alt.md", "gelöscht");
  quelle.datei(".Trash-1000/info/alt.md.trashinfo", "[Trash Info]\n");
  quelle.datei(".Trash/1001/files/x", "gelöscht");
  quelle.datei(".Trash-abc/c", "c");
  quelle.datei("Kurs/.Trash-1000/b", "b");
  auto r = los();
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(r->kopiert, 3u);
  EXPECT_EQ(r->ordner, 3u);  // .Trash-abc, Kurs, Kurs/.Trash-1000
  EXPECT_FALSE(ziel.da(".Trash-1000"));
  EXPECT_FALSE(ziel.da(".Trash"));
  EXPECT_EQ(ziel.lesen(".Trash-abc/c"), "c");
  EXPECT_EQ(ziel.lesen("Kurs/.Trash-1000/b"), "b");
  ASSERT_FALSE(ereignisse.umzug.empty());
  // The plan's total counts only the three copied files, so skipped trash never enters the
  // progress.
  EXPECT_EQ(ereignisse.umzug.front()["gesamt"], 3);
}

}  // namespace
}  // namespace kelbo

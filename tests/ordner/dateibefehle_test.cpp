/*
 * Checks the file commands that work inside a data folder root: listing, stat, reading and
 * writing, making folders, renaming, moving to the trash and removing folders, plus the parsing of
 * two request headers. Each fixture test builds files on disk through the test::Datenordner
 * helpers and runs the command under test through the root `w`. It then compares the JSON result
 * or the error text. The gut and schlecht helpers unwrap an Ergebnis and record a non-fatal
 * failure when it has the wrong outcome, so a test keeps running and reports every mismatch.
 */
#include "ordner/dateibefehle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <thread>

#include "datenordner.hpp"
#include "gemeinsam/einhaengung.hpp"
#include "gemeinsam/sonderdateien.hpp"
#include "grund/schreiben.hpp"
#include "grund/systemfehler.hpp"
#include "ordner/kopfzeilen.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Mixes the gtest fixture with test::Datenordner, whose helpers (schreiben, ordner, link, lesen,
// da_rel, korb) are called unqualified on the test's own folder.
class Dateibefehle : public ::testing::Test, public test::Datenordner {
 protected:
  // Bases are constructed before members, so offen() runs on a fully built Datenordner.
  Wurzel w = offen();

  // On failure the error text goes into the test log and a default T comes back, so a caller such
  // as namen just sees an empty result.
  template <class T>
  static T gut(Ergebnis<T> e) {
    EXPECT_TRUE(e.ok()) << e.fehler();
    return e.ok() ? std::move(*e) : T{};
  }
  // Returns "<ok>" on an unexpected success, so the following EXPECT_EQ also shows a readable
  // mismatch.
  template <class T>
  static std::string schlecht(const Ergebnis<T>& e) {
    EXPECT_FALSE(e.ok());
    return e.ok() ? std::string("<ok>") : e.fehler();
  }
  // Collects the "name" field of each entry in the "files" array, in the order readdir_in returned
  // them.
  std::vector<std::string> namen(const std::string& pfad) {
    std::vector<std::string> n;
    Json liste = gut(readdir_in(w, pfad));
    for (const auto& e : liste["files"]) n.push_back(e["name"]);
    return n;
  }
  static Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

// The expected order is by byte value: '.' before 'B' before 'K' before lowercase, "a" before its
// extension "ab", and the UTF-8 "ä" (first byte 0xC3) last. Both links are absent, the
// temp-looking file is listed, and .kelbo-ordner.json appears without being written here.
TEST_F(Dateibefehle, ReaddirListetSortiertOhneVerknuepfungen) {
  schreiben("b.txt");
  schreiben("B.txt");
  schreiben("\xc3\xa4.txt");
  schreiben("a");
  schreiben("ab");
  schreiben(".kelbo-tmp-1-0");
  ordner("Kurs");
  link("zeiger", "b.txt");
  link("kaputt", "nirgends");
  EXPECT_THAT(namen(""), ElementsAre(".kelbo-ordner.json", ".kelbo-tmp-1-0", "B.txt", "Kurs", "a", "ab", "b.txt",
                                     "\xc3\xa4.txt"));
  schreiben("Kurs/x.md", "12345");
  auto liste = gut(readdir_in(w, "Kurs"));
  ASSERT_EQ(liste["files"].size(), 1u);
  EXPECT_EQ(liste["files"][0]["size"], 5);
  // The serialised JSON must start with the "files" key.
  EXPECT_EQ(liste.dump().substr(0, 10), "{\"files\":[");
}

// A name with the invalid byte 0xFF is listed with U+FFFD in its place. Errors carry the
// systemfehler text for the errno.
TEST_F(Dateibefehle, ReaddirUngueltigeNamenUndFehler) {
  schreiben("gut\xff");
  EXPECT_THAT(namen(""), ::testing::Contains("gut\xef\xbf\xbd"));
  EXPECT_EQ(schlecht(readdir_in(w, "fehlt")), systemfehler(ENOENT));
  schreiben("datei");
  EXPECT_EQ(schlecht(readdir_in(w, "datei")), systemfehler(ENOTDIR));
}

// Besides the values, the test checks the key order of the stat object.
TEST_F(Dateibefehle, StatGibtDenEintragInReihenfolge) {
  schreiben("Kurs/blatt.pdf", std::string(1000, 'p'));
  auto e = gut(stat_in(w, "Kurs/blatt.pdf"));
  std::vector<std::string> schluessel;
  for (auto it = e.begin(); it != e.end(); ++it) schluessel.push_back(it.key());
  EXPECT_THAT(schluessel, ElementsAre("name", "type", "size", "mtime", "ctime"));
  EXPECT_EQ(e["name"], "blatt.pdf");
  EXPECT_EQ(e["type"], "file");
  EXPECT_EQ(e["size"], 1000);

  struct statx st;
  ASSERT_EQ(::statx(AT_FDCWD, (*this / "Kurs/blatt.pdf").c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
  EXPECT_EQ(e["mtime"], zeit_ms(st.stx_mtime));
  // ctime is the birth time when the filesystem reports one, otherwise 0.
  EXPECT_EQ(e["ctime"], (st.stx_mask & STATX_BTIME) ? zeit_ms(st.stx_btime) : 0);

  auto oben = gut(stat_in(w, ""));
  // The root is named after the folder's last path component and reports size 0 as a directory.
  EXPECT_EQ(oben["name"], "daten");
  EXPECT_EQ(oben["type"], "directory");
  EXPECT_EQ(oben["size"], 0);
  EXPECT_EQ(schlecht(stat_in(w, "fehlt")), "fehlt");
}

TEST_F(Dateibefehle, ZeitenInMillisekunden) {
  // 123987654 ns truncates to 123 ms, giving 1700000000 * 1000 + 123. A negative second count
  // clamps to 0.
  EXPECT_EQ(zeit_ms({.tv_sec = 1700000000, .tv_nsec = 123987654}), 1700000000123u);
  EXPECT_EQ(zeit_ms({.tv_sec = -5, .tv_nsec = 0}), 0u);
}

TEST_F(Dateibefehle, SchreibenUndLesenAllerBytewerte) {
  Bytes alle(256);
  for (int i = 0; i < 256; ++i) alle[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto a = gut(schreiben_in(w, "neu/tief/alle.bin", alle));
  EXPECT_EQ(a["size"], 256);
  EXPECT_EQ(a.begin().key(), "size");
  EXPECT_EQ(gut(lesen_in(w, "neu/tief/alle.bin")), alle);

  // 16 << 20 is 16 MiB. The fixed seed 7 keeps the random content the same on every run.
  Bytes gross(16 << 20);
  std::mt19937 zufall(7);
  for (auto& b : gross) b = static_cast<std::uint8_t>(zufall());
  EXPECT_EQ(gut(schreiben_in(w, "gross.bin", gross))["size"], gross.size());
  EXPECT_EQ(gut(lesen_in(w, "gross.bin")), gross);

  // Over an existing file; no temporary file stays behind.
  gut(schreiben_in(w, "neu/tief/alle.bin", bytes("kurz")));
  EXPECT_EQ(lesen("neu/tief/alle.bin"), "kurz");
  // No ".kelbo-tmp-" file may remain anywhere below the folder after overwriting.
  for (const auto& e : fs::recursive_directory_iterator(wurzel))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kelbo-tmp-")) << e.path();
  // An empty body still creates a file that reads back with zero bytes.
  gut(schreiben_in(w, "leer.bin", Bytes{}));
  EXPECT_EQ(gut(lesen_in(w, "leer.bin")).size(), 0u);
}

TEST_F(Dateibefehle, SchreibenUebergehtZurueckgelasseneTempnamen) {
  // Names an earlier process with this process id may have left behind: none is truncated.
  const std::string pid = std::to_string(::getpid());
  // Fills 64 candidate temp names for this pid. Writing must step past all of them without
  // truncating one, three times in a row.
  for (int n = 0; n < 64; ++n) schreiben(".kelbo-tmp-" + pid + "-" + std::to_string(n), "alt");
  for (int i = 0; i < 3; ++i) gut(schreiben_in(w, "neu.txt", bytes("neu")));
  EXPECT_EQ(lesen("neu.txt"), "neu");
  for (int n = 0; n < 64; ++n) EXPECT_EQ(lesen(".kelbo-tmp-" + pid + "-" + std::to_string(n)), "alt") << n;
}

// A writer killed while the bytes are on their way leaves the old file and nothing beside it,
// whether the bytes come in one piece or through the handed-over file.
TEST_F(Dateibefehle, AbbruchMittenImSchreibenHinterlaesstKeinTemp) {
  using Schreiber = bool (*)(const Wurzel&, const Bytes&);
  // Two write paths under test: the one-shot schreiben_in, and the staged temp_anlegen,
  // ganz_schreiben and temp_einsetzen. Because of && short-circuiting, temp_einsetzen runs only
  // after a complete write (return 0).
  const std::pair<const char*, Schreiber> faelle[] = {
      {"schreiben_in", [](const Wurzel& ort, const Bytes& b) { return schreiben_in(ort, "Kurs/notiz.md", b).ok(); }},
      {"temp_anlegen", [](const Wurzel& ort, const Bytes& b) {
         auto z = pfad_aufloesen(ort, "Kurs/notiz.md");
         auto p = temp_anlegen(ort, *z);
         return p && ganz_schreiben(p->datei.get(), b.data(), b.size()) == 0 && temp_einsetzen(*p).ok();
       }}};
  // 64 MiB keeps the child writing long enough for the parent to catch it mid-write.
  const Bytes gross(64 << 20, 'n');
  // The trailing slash means an open descriptor on the Kurs folder itself does not count, only
  // files inside it.
  const std::string drin = *this / "Kurs/";
  for (const auto& [name, schreiber] : faelle) {
    schreiben("Kurs/notiz.md", "alt");
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // _exit skips the atexit handlers and the gtest teardown in the forked copy. The exit code is
    // irrelevant, since the child is killed.
    if (kind == 0) _exit(schreiber(w, gross) ? 0 : 1);
    // Caught once it holds a file inside the folder open, which is only the new content.
    bool erwischt = false;
    // Polls the child's descriptor table. Reading it fails once the child is gone, and waitpid
    // with WNOHANG stops the loop if the child finished before being caught.
    const std::string fds = "/proc/" + std::to_string(kind) + "/fd";
    while (!erwischt) {
      std::error_code f;
      fs::directory_iterator it(fds, f);
      if (f) break;
      for (const auto& e : it) {
        auto wohin = fs::read_symlink(e.path(), f);
        if (!f && wohin.string().starts_with(drin)) erwischt = true;
      }
      int status;
      if (!erwischt && ::waitpid(kind, &status, WNOHANG) == kind) break;
    }
    ::kill(kind, SIGKILL);
    ::waitpid(kind, nullptr, 0);
    ASSERT_TRUE(erwischt) << name << ": the writer ended before it was caught";
    // The old file must be untouched and must be the only entry in Kurs.
    EXPECT_EQ(lesen("Kurs/notiz.md"), "alt") << name;
    EXPECT_THAT(namen("Kurs"), ElementsAre("notiz.md")) << name;
  }
}

// The root and an existing folder are refused as targets. Writing below a regular file fails with
// EEXIST when the parent folder would have to be created.
TEST_F(Dateibefehle, SchreibenVerweigert) {
  ordner("Kurs");
  EXPECT_EQ(schlecht(schreiben_in(w, "", bytes("x"))), "Ziel ist ein Ordner");
  EXPECT_EQ(schlecht(schreiben_in(w, "Kurs", bytes("x"))), "Ziel ist ein Ordner");
  schreiben("datei");
  EXPECT_EQ(schlecht(schreiben_in(w, "datei/unter.txt", bytes("x"))), systemfehler(EEXIST));
  // The blocking file keeps the content the fixture wrote.
  EXPECT_EQ(lesen("datei"), "x");
}

TEST_F(Dateibefehle, LesenVerweigert) {
  ordner("Kurs");
  EXPECT_EQ(schlecht(lesen_in(w, "Kurs")), "ist ein Ordner");
  EXPECT_EQ(schlecht(lesen_in(w, "")), "ist ein Ordner");
  EXPECT_EQ(schlecht(lesen_in(w, "fehlt.txt")), systemfehler(ENOENT));
}

// Runs every special file kind from test::sonderdateien. ohne_haengen wraps the read so that a
// call which blocks on such a file fails instead of stalling the suite.
TEST_F(Dateibefehle, SonderdateienWerdenNichtGeoeffnet) {
  for (const auto& f : test::sonderdateien()) {
    f.anlegen(*this / f.art);
    // The link to /dev/zero leads out of the folder.
    const bool raus = std::string_view(f.art).starts_with("link");
    auto erwartet = [&](std::string_view text) { return std::string(raus ? TEXT_AUSSERHALB : text); };
    EXPECT_EQ(schlecht(test::ohne_haengen([&] { return lesen_in(w, f.art); })), erwartet(TEXT_KEINE_DATEI))
        << f.art;
    EXPECT_EQ(schlecht(mkdir_in(w, f.art)), erwartet("Unter diesem Namen liegt eine Datei")) << f.art;
    EXPECT_EQ(schlecht(mkdir_in(w, std::string(f.art) + "/x")), erwartet(systemfehler(ENOTDIR))) << f.art;
  }
}

// Runs `f` on a thread without the capabilities that let root ignore mode bits.
template <class F>
void ohne_dac_rechte(F f) {
  // Capabilities are per thread on Linux, so dropping them on a fresh thread leaves the test
  // process as it was.
  std::thread t([&] {
    __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct daten[2]{};
    // An ASSERT here returns only from the lambda, so f is skipped when capget or capset fails.
    ASSERT_EQ(::syscall(SYS_capget, &kopf, daten), 0);
    // Both capability numbers are below 32, so they live in the first data word. Only the
    // effective set is cleared.
    daten[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &kopf, daten), 0);
    f();
  });
  t.join();
}

// Even a folder this thread may not open is still classified as a folder by lesen_in.
TEST_F(Dateibefehle, LesenEinesVerschlossenenOrdners) {
  ordner("zu");
  ASSERT_EQ(::chmod((*this / "zu").c_str(), 0), 0);
  ohne_dac_rechte([&] {
    Deskriptor probe(::open((*this / "zu").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_FALSE(probe) << "the folder must be closed to this thread";
    EXPECT_EQ(schlecht(lesen_in(w, "zu")), "ist ein Ordner");
  });
  // Mode 0755 comes back so that the cleanup can remove the folder.
  ASSERT_EQ(::chmod((*this / "zu").c_str(), 0755), 0);
}

// mkdir creates missing parents and returns null for an existing folder and for the root. A file
// in the way is refused.
TEST_F(Dateibefehle, Mkdir) {
  EXPECT_TRUE(gut(mkdir_in(w, "a/b/c")).is_null());
  EXPECT_TRUE(fs::is_directory(*this / "a/b/c"));
  EXPECT_TRUE(gut(mkdir_in(w, "a/b")).is_null());
  EXPECT_TRUE(gut(mkdir_in(w, "")).is_null());
  schreiben("datei");
  EXPECT_EQ(schlecht(mkdir_in(w, "datei")), "Unter diesem Namen liegt eine Datei");
  EXPECT_EQ(schlecht(mkdir_in(w, "datei/x")), systemfehler(ENOTDIR));
}

TEST_F(Dateibefehle, Rename) {
  ordner("a");
  schreiben("a/x.md", "x");
  // Moving into one's own subtree is refused, and a path below a file counts as such too.
  EXPECT_EQ(schlecht(rename_in(w, "a", "a/b")), "Ein Ordner wandert nicht in sich selbst");
  EXPECT_EQ(schlecht(rename_in(w, "a/x.md", "a/x.md/y")), "Ein Ordner wandert nicht in sich selbst");
  EXPECT_EQ(schlecht(rename_in(w, "", "b")), "Die Wurzel wird nicht umbenannt");
  EXPECT_EQ(schlecht(rename_in(w, "a", "/")), "Die Wurzel wird nicht umbenannt");
  EXPECT_EQ(schlecht(rename_in(w, "fehlt", "b")), "fehlt");
  schreiben("belegt.md", "bleibt");
  // An occupied target is not overwritten: both contents stay as they were.
  EXPECT_EQ(schlecht(rename_in(w, "a/x.md", "belegt.md")), "belegt");
  EXPECT_EQ(lesen("belegt.md"), "bleibt");
  EXPECT_EQ(lesen("a/x.md"), "x");

  EXPECT_TRUE(gut(rename_in(w, "a", "ab")).is_null());
  EXPECT_EQ(lesen("ab/x.md"), "x");
  // Missing parents of the target are created, and the source disappears.
  EXPECT_TRUE(gut(rename_in(w, "ab/x.md", "neu/tief/y.md")).is_null());
  EXPECT_EQ(lesen("neu/tief/y.md"), "x");
  EXPECT_FALSE(da_rel("ab/x.md"));
}

// Deleting moves the file into the trash layout: the content under files/ and a .trashinfo record
// under info/. Folders and the root are refused.
TEST_F(Dateibefehle, LoeschenLegtInDenPapierkorb) {
  schreiben("Kurs/Skript.pdf", "pdf");
  EXPECT_TRUE(gut(loeschen_in(w, "Kurs/Skript.pdf")).is_null());
  EXPECT_FALSE(da_rel("Kurs/Skript.pdf"));
  EXPECT_EQ(inhalt(korb("files/Skript.pdf")), "pdf");
  EXPECT_TRUE(da(korb("info/Skript.pdf.trashinfo")));

  EXPECT_EQ(schlecht(loeschen_in(w, "Kurs")), "ist ein Ordner");
  EXPECT_EQ(schlecht(loeschen_in(w, "")), "Die Wurzel wird nicht gelöscht");
  EXPECT_EQ(schlecht(loeschen_in(w, "fehlt")), "fehlt");
}

// Without the flag, only an empty folder is removed, outright and not into the trash. A folder
// holding just a hidden file counts as non-empty. With the flag it goes to the trash and the
// result is "papierkorb".
TEST_F(Dateibefehle, Rmdir) {
  ordner("leer");
  EXPECT_EQ(gut(rmdir_in(w, "leer", false)), "entfernt");
  EXPECT_FALSE(da_rel("leer"));
  EXPECT_FALSE(da(korb("files/leer")));

  schreiben("versteckt/.nur");
  EXPECT_EQ(schlecht(rmdir_in(w, "versteckt", false)), "nicht leer");
  EXPECT_TRUE(da_rel("versteckt/.nur"));
  EXPECT_EQ(gut(rmdir_in(w, "versteckt", true)), "papierkorb");
  EXPECT_FALSE(da_rel("versteckt"));
  EXPECT_TRUE(da(korb("files/versteckt/.nur")));

  schreiben("datei");
  EXPECT_EQ(schlecht(rmdir_in(w, "datei", true)), "ist kein Ordner");
  EXPECT_EQ(schlecht(rmdir_in(w, "fehlt", false)), "fehlt");
  EXPECT_EQ(schlecht(rmdir_in(w, "", true)), "Die Wurzel wird nicht gelöscht");
}

TEST(DatenordnerAlsPlattenwurzel, ReaddirUebergehtDenKorbDerPlatte) {
  // A whole disk is the data folder: what its files delete lands in its own top directory.
  test::Datenordner d;
  // Mounting requires root, hence the assertion message.
  test::Einhaengung platte(d.wurzel);
  ASSERT_TRUE(platte.ok()) << "needs root";
  d.schreiben(".kelbo-ordner.json", "{}");
  d.schreiben("Kurs/Skript.pdf", "pdf");
  d.schreiben("Kurs/.Trash-1000/bleibt", "unten ist es ein Ordner wie jeder andere");
  d.ordner(".Trash");
  d.ordner(".Trash-abc");
  d.ordner(".Trashcan");
  Wurzel w = d.offen();
  ASSERT_TRUE(loeschen_in(w, "Kurs/Skript.pdf").ok());
  // With the folder as a disk's top, the trash lands in .Trash-<uid> there.
  ASSERT_TRUE(d.da_rel(".Trash-" + std::to_string(::getuid()) + "/files/Skript.pdf"));
  auto namen = [&](const std::string& pfad) {
    std::vector<std::string> n;
    auto liste = readdir_in(w, pfad);
    EXPECT_TRUE(liste.ok()) << liste.fehler();
    if (liste.ok())
      for (const auto& e : (*liste)["files"]) n.push_back(e["name"]);
    return n;
  };
  // At the top, .Trash-<uid> and .Trash are left out of the listing, while the look-alikes
  // .Trash-abc and .Trashcan stay.
  EXPECT_THAT(namen(""), ElementsAre(".Trash-abc", ".Trashcan", ".kelbo-ordner.json", "Kurs"));
  // Below the top, a trash-like name is listed like any other folder.
  EXPECT_THAT(namen("Kurs"), ElementsAre(".Trash-1000"));
}

// Links are never followed. One inside the folder gives TEXT_VERKNUEPFUNG, and one leading outside
// gives TEXT_AUSSERHALB. The outside folder must stay unchanged.
TEST_F(Dateibefehle, VerknuepfungenWerdenNieZumZiel) {
  test::Testordner draussen;
  draussen.schreiben("geheim.txt", "geheim");
  schreiben("echt.txt", "echt");
  link("zeiger", "echt.txt");
  link("raus", draussen.pfad());
  const std::string verkn(TEXT_VERKNUEPFUNG), aussen(TEXT_AUSSERHALB);
  EXPECT_EQ(schlecht(lesen_in(w, "zeiger")), verkn);
  EXPECT_EQ(schlecht(loeschen_in(w, "zeiger")), verkn);
  EXPECT_EQ(schlecht(schreiben_in(w, "zeiger", bytes("neu"))), verkn);
  EXPECT_EQ(schlecht(rename_in(w, "zeiger", "z2")), verkn);
  EXPECT_EQ(schlecht(lesen_in(w, "raus/geheim.txt")), aussen);
  EXPECT_EQ(schlecht(schreiben_in(w, "raus/neu.txt", bytes("x"))), aussen);
  EXPECT_EQ(schlecht(mkdir_in(w, "raus/neu")), aussen);
  EXPECT_EQ(lesen("echt.txt"), "echt");
  // Confirms that operator/ yields the joined path, so the da checks below look at the right
  // places.
  EXPECT_EQ(draussen.pfad() + "/geheim.txt", draussen / "geheim.txt");
  EXPECT_EQ(inhalt(draussen / "geheim.txt"), "geheim");
  EXPECT_FALSE(da(draussen / "neu.txt"));
  EXPECT_FALSE(da(draussen / "neu"));
}

TEST(Kopfzeilen, Schreibpfad) {
  struct Fall {
    std::optional<std::string> kopf;
    std::string erwartet;  // "!" + text: refused
  };
  // Percent escapes are decoded, while "+" stays literal and malformed escapes pass unchanged. An
  // invalid decoded byte becomes U+FFFD. A missing or blank value is refused, checked after
  // decoding, as are raw non-ASCII bytes and control characters other than tab.
  const std::vector<Fall> faelle = {
      {std::nullopt, "!Kein Pfad"},
      {"", "!Kein Pfad"},
      {" \t ", "!Kein Pfad"},
      {"%20%20", "!Kein Pfad"},
      {"Kurs%2Fa.md", "Kurs/a.md"},
      {"%20f%C3%BChrend", " f\xc3\xbchrend"},
      {"a+b", "a+b"},
      {"%zz%4", "%zz%4"},
      {"%FF", "\xef\xbf\xbd"},
      {"\xc3\xa4", "!Kein Pfad"},
      {"a\x01", "!Kein Pfad"},
      {"\ta", "\ta"},
  };
  for (const auto& f : faelle) {
    Aufruf a{"ordner_schreiben", Bytes{}, {}};
    if (f.kopf) a.kopfzeilen.push_back({"X-Kelbo-Pfad", *f.kopf});
    auto r = schreibpfad(a);
    if (f.erwartet.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << *f.kopf;
      EXPECT_EQ(r.fehler(), f.erwartet.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << *f.kopf;
      EXPECT_EQ(*r, f.erwartet);
    }
  }
}

TEST(Kopfzeilen, Epoche) {
  struct Fall {
    std::string kopf;
    std::optional<std::uint64_t> epoche;
  };
  // Surrounding whitespace and a leading "+" are accepted, and the full uint64 range parses. One
  // past the maximum, signs without digits, negatives, trailing junk, inner spaces and non-ASCII
  // digits all give nullopt.
  const std::vector<Fall> faelle = {
      {"5", 5},
      {" +7\t", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"1a", std::nullopt},
      {"1 2", std::nullopt},
      {"\xd9\xa1", std::nullopt},
  };
  for (const auto& f : faelle) {
    // The header name is lower case here, whereas the path test used "X-Kelbo-Pfad".
    Aufruf a{"ordner_schreiben", Bytes{}, {{"x-kelbo-epoche", f.kopf}}};
    EXPECT_EQ(kopf_epoche(a), f.epoche) << f.kopf;
  }
  // Without the header, the result is nullopt.
  EXPECT_EQ(kopf_epoche(Aufruf{"ordner_schreiben", Bytes{}, {}}), std::nullopt);
}

}  // namespace
}  // namespace kelbo

// The move and the no-replace rename on a FUSE file system whose rename takes no flags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gemeinsam/fuse_platte.hpp"
#include "ordner/testordner.hpp"
#include "grund/umbenennen.hpp"
#include "ordnerwahl/umzug.hpp"
#include "umzug_mitschrift.hpp"

namespace kelbo {
namespace {

// Whole file as bytes; a file that cannot be opened yields an empty string, which the checks then
// see as a mismatch.
std::string lesen(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Creates the parent folders first so nested test paths can be written in one call.
void schreiben(const std::string& p, const std::string& inhalt) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << inhalt;
}

// Parameterised over a bool handed to FusePlatte; the instantiation names false MitLink and true
// OhneLink.
class FuseOhneFlags : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Every test here needs the FUSE file system the member mounts.
    ASSERT_TRUE(platte.eingehaengt()) << "the FUSE helper did not mount (it needs /dev/fuse, root and python3-fusepy)";
    // The premise: this file system refuses the flag.
    schreiben(platte / "probe", "p");
    // renameat2 with RENAME_NOREPLACE must fail with EINVAL on this disk; otherwise the tests
    // would not run against a file system that refuses the flag.
    ASSERT_NE(::renameat2(AT_FDCWD, (platte / "probe").c_str(), AT_FDCWD, (platte / "probe2").c_str(),
                          RENAME_NOREPLACE),
              0);
    ASSERT_EQ(errno, EINVAL);
    std::filesystem::remove(platte / "probe");
  }
  // Members are constructed before SetUp runs, so the mount already exists when SetUp checks it.
  test::FusePlatte platte{GetParam()};
};

// Moves onto the FUSE disk where Skript.pdf already exists. The existing file keeps "alt", the
// source's copy goes to "Skript (2).pdf", and the nested folders are created. No .kelbo-tmp- name
// may remain anywhere on the disk.
TEST_P(FuseOhneFlags, UmzugAufDiePlatte) {
  test::Testordner quelle;
  schreiben(quelle / "Skript.pdf", "neu");
  schreiben(quelle / "Kurs/tief/b.md", "bbb");
  schreiben(platte / "Skript.pdf", "alt");
  test::Mitschrift ereignisse;
  std::atomic<bool> abbrechen{false};
  auto r = umzug_arbeiter(abbrechen, ereignisse, quelle.pfad(), platte.pfad());
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(r->kopiert, 2u);
  EXPECT_EQ(lesen(platte / "Skript.pdf"), "alt");
  EXPECT_EQ(lesen(platte / "Skript (2).pdf"), "neu");
  EXPECT_EQ(lesen(platte / "Kurs/tief/b.md"), "bbb");
  for (const auto& e : std::filesystem::recursive_directory_iterator(platte.pfad()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kelbo-tmp-")) << e.path();
}

// Four cases of ohne_ersetzen_umbenennen, file or folder, target name free or taken. A taken name
// returns EEXIST and leaves both sides as they were; a free one moves the entry and returns 0.
TEST_P(FuseOhneFlags, UmbenennenErsetztNie) {
  struct Fall {
    const char* was;
    bool ordner;
    bool belegt;
  };
  for (const Fall& f : {Fall{"Datei, Name frei", false, false}, Fall{"Datei, Name belegt", false, true},
                        Fall{"Ordner, Name frei", true, false}, Fall{"Ordner, Name belegt", true, true}}) {
    SCOPED_TRACE(f.was);
    // Both names are cleared before each case, so nothing from the previous case is left.
    std::filesystem::remove_all(platte / "alt");
    std::filesystem::remove_all(platte / "neu");
    if (f.ordner)
      schreiben(platte / "alt/inhalt", "a");
    else
      schreiben(platte / "alt", "a");
    if (f.belegt) schreiben(platte / "neu", "schon da");
    int e = ohne_ersetzen_umbenennen(AT_FDCWD, (platte / "alt").c_str(), AT_FDCWD, (platte / "neu").c_str());
    // For a folder its content file is read to see where the folder ended up.
    const std::string a = f.ordner ? "alt/inhalt" : "alt", n = f.ordner ? "neu/inhalt" : "neu";
    if (f.belegt) {
      EXPECT_EQ(e, EEXIST);
      EXPECT_EQ(lesen(platte / "neu"), "schon da");
      EXPECT_EQ(lesen(platte / a), "a");
    } else {
      EXPECT_EQ(e, 0);
      EXPECT_EQ(lesen(platte / n), "a");
      EXPECT_FALSE(std::filesystem::exists(platte / "alt"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Link, FuseOhneFlags, ::testing::Values(false, true),
                         [](const auto& fall) { return fall.param ? "OhneLink" : "MitLink"; });

}  // namespace
}  // namespace kelbo

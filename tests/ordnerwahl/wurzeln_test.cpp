/*
 * Tests how the account root is found. benutzerordner reads entries from user-dirs.dirs, and
 * vorgabe_pfad puts Kelbo under the documents folder. gewaehlte_wurzel and konto_wurzel take a
 * chosen root from the Konfig or use the default. konto_wurzel_geprueft requires a mark in a
 * chosen folder, or creates the default folder with one. The fixture holds a temporary home, its
 * Verzeichnisse and a Wahl whose root waehlen sets.
 */
#include "ordnerwahl/wurzeln.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "gemeinsam/fuse_platte.hpp"
#include "gemeinsam/testheim.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"

namespace kelbo {
namespace {

class Wurzeln : public ::testing::Test {
 protected:
  test::Testheim heim;
  Verzeichnisse v = heim.verzeichnisse();
  Wahl wahl{Konfig{}};
  void waehlen(std::optional<std::string> w) { wahl.konfig.wurzel = std::move(w); }
};

// Only absolute values or ones starting with $HOME are taken. A trailing slash is dropped and a
// bare $HOME is the home itself; a relative value and an absent key both give nothing, and comment
// lines are ignored.
TEST_F(Wurzeln, BenutzerordnerAusUserDirs) {
  heim.schreiben(".config/user-dirs.dirs",
                 "# kommentar\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/fest/Downloads/\"\n"
                 "XDG_MUSIC_DIR=\"relativ\"\nXDG_PICTURES_DIR=\"$HOME\"\n");
  EXPECT_EQ(benutzerordner("DOCUMENTS"), heim / "Dokumente");
  EXPECT_EQ(benutzerordner("DOWNLOAD"), "/fest/Downloads");
  EXPECT_EQ(benutzerordner("PICTURES"), heim.pfad());
  EXPECT_FALSE(benutzerordner("MUSIC"));
  EXPECT_FALSE(benutzerordner("VIDEOS"));
  EXPECT_EQ(*vorgabe_pfad(v), heim / "Dokumente/Kelbo");

  ::setenv("XDG_CONFIG_HOME", (heim / "anders").c_str(), 1);
  // With XDG_CONFIG_HOME set, the file is read directly from that folder, not from a .config below
  // it.
  heim.schreiben("anders/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(*vorgabe_pfad(v), heim / "Docs/Kelbo");
  ::unsetenv("XDG_CONFIG_HOME");
}

// Waits until the clock that stamps files has left the tick of the file's last change.
void tick_abwarten(const std::string& datei) {
  struct stat st {};
  ASSERT_EQ(::stat(datei.c_str(), &st), 0);
  const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    timespec jetzt{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &jetzt);
    auto spaeter = [&](const timespec& t) {
      return jetzt.tv_sec > t.tv_sec || (jetzt.tv_sec == t.tv_sec && jetzt.tv_nsec > t.tv_nsec);
    };
    // Returns once the coarse wall clock is past both mtime and ctime, so a later write gets a
    // different stamp from the one already read.
    if (spaeter(st.st_mtim) && spaeter(st.st_ctim)) return;
    // Gives up after 30 s of steady time instead of spinning forever.
    ASSERT_LT(std::chrono::steady_clock::now(), frist);
    std::this_thread::yield();
  }
}

// The file is read again only when it changed: while it stays as it is, a disk that refuses to
// open it changes no answer; every change is seen at the next call, also one of the same size
// right after a read.
TEST_F(Wurzeln, BenutzerordnerLiestDieDateiNurNachEinerAenderung) {
  // A FUSE disk whose rules can make chosen operations fail; it also serves as XDG_CONFIG_HOME, so
  // the file lives on it.
  test::FusePlatte platte(false, test::FusePlatte::Mit::regeln);
  ASSERT_TRUE(platte.eingehaengt());
  ::setenv("XDG_CONFIG_HOME", platte.pfad().c_str(), 1);
  const std::string datei = platte / "user-dirs.dirs";
  auto schreiben = [&](const std::string& inhalt) { std::ofstream(datei, std::ios::trunc) << inhalt; };

  schreiben("XDG_DOCUMENTS_DIR=\"/eins\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  // Without this wait the next write could land in the same tick as the read and look unchanged.
  tick_abwarten(datei);
  EXPECT_EQ(benutzerordner("DOCUMENTS"), "/eins");
  // Opening the file now fails with error code 5 on the disk; the answers below must still come
  // from the content read before.
  platte.regeln(R"([{"op":"open","pfad":"/user-dirs.dirs","fehler":5}])");
  EXPECT_EQ(benutzerordner("DOCUMENTS"), "/eins");
  // $HOME is replaced by the given home argument; with no home the entry yields nothing.
  EXPECT_EQ(benutzerordner("MUSIC", "/heim"), "/heim/Musik");
  EXPECT_FALSE(benutzerordner("MUSIC", std::nullopt));
  EXPECT_FALSE(benutzerordner("DOWNLOAD"));

  platte.regeln("[]");
  // Each write follows a read at once with content of the same size and no tick wait, and must
  // still be seen.
  for (const char* wert : {"/zwei", "/drei", "/vier"}) {
    schreiben(std::string("XDG_DOCUMENTS_DIR=\"") + wert + "\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    EXPECT_EQ(benutzerordner("DOCUMENTS"), wert);
  }
  // A removed file gives no entry, not the last one read.
  std::filesystem::remove(datei);
  EXPECT_FALSE(benutzerordner("DOCUMENTS"));
  ::unsetenv("XDG_CONFIG_HOME");
}

// Without a user-dirs file the default lies under Documents. With HOME unset and an empty
// Verzeichnisse, any default found must not lie under the test home.
TEST_F(Wurzeln, VorgabeOhneDokumenteEintrag) {
  EXPECT_EQ(*vorgabe_pfad(v), heim / "Documents/Kelbo");
  Verzeichnisse ohne;
  ::unsetenv("HOME");
  auto r = vorgabe_pfad(ohne);
  EXPECT_FALSE(r && r->rfind(heim.pfad(), 0) == 0);
}

// A root that is empty or only blank characters counts as not chosen, and the default is used. A
// non-blank value is kept as written, spaces included.
TEST_F(Wurzeln, LeereOderWeisseWurzelIstNichtGewaehlt) {
  for (const char* w : {"", "   ", "\t\xE3\x80\x80"}) {
    waehlen(std::string(w));
    EXPECT_FALSE(gewaehlte_wurzel(wahl)) << w;
    EXPECT_EQ(*konto_wurzel(wahl, v), heim / "Documents/Kelbo");
  }
  waehlen(std::string(" /daten "));
  EXPECT_EQ(gewaehlte_wurzel(wahl), " /daten ");
}

// The cases run in order on one folder, each building on the last: absent, present without a mark,
// a folder in the mark's place, and a symbolic link to a file of any content, which is accepted.
// Every error names the chosen path, not the default.
TEST_F(Wurzeln, ErreichbarkeitDesGewaehltenOrdners) {
  const std::string g = heim / "gewaehlt";
  struct Fall {
    std::function<void()> vorbereiten;
    std::string fehler;  // empty: reachable
  } faelle[] = {
      {[] {}, "Der gewählte Ordner ist nicht erreichbar: " + g},
      {[&] { heim.ordner("gewaehlt"); }, "Der gewählte Ordner ist nicht erreichbar (Kelbos Marke fehlt): " + g},
      {[&] { heim.ordner("gewaehlt/.kelbo-ordner.json"); },
       "Der gewählte Ordner ist nicht erreichbar (Kelbos Marke fehlt): " + g},
      {[&] {
         // An ASSERT inside the lambda only returns from the lambda, not from the test.
         std::filesystem::remove(heim / "gewaehlt/.kelbo-ordner.json");
         heim.schreiben("irgendwas", "kein json");
         ASSERT_EQ(::symlink((heim / "irgendwas").c_str(), (g + "/.kelbo-ordner.json").c_str()), 0);
       },
       ""},
  };
  waehlen(g);
  for (auto& f : faelle) {
    f.vorbereiten();
    auto r = konto_wurzel_geprueft(wahl, v);
    if (f.fehler.empty()) {
      ASSERT_TRUE(r) << r.fehler();
      EXPECT_EQ(*r, kanonisch(g));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.fehler(), f.fehler);
    }
  }
  EXPECT_FALSE(heim.da("Documents/Kelbo"));  // the default folder never stands in
  // konto_wurzel gives the chosen path as written, while konto_wurzel_geprueft gives its canonical
  // form.
  EXPECT_EQ(*konto_wurzel(wahl, v), g);
}

// The default folder is created with an aktiv mark that records angelegt and a time, and no id,
// von or nach. A second call a second later leaves the mark file unchanged, so it is written only
// once.
TEST_F(Wurzeln, VorgabeWirdEinmalMitMarkeAngelegt) {
  auto r = konto_wurzel_geprueft(wahl, v);
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(*r, kanonisch(heim / "Documents/Kelbo"));
  auto m = marke_lesen(heim / "Documents/Kelbo");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, Markenstatus::aktiv);
  EXPECT_TRUE(m->angelegt);
  EXPECT_GT(m->am, 0u);
  EXPECT_FALSE(m->id || m->von || m->nach);
  const std::string vorher = heim.lesen("Documents/Kelbo/.kelbo-ordner.json");
  ::sleep(1);
  ASSERT_TRUE(konto_wurzel_geprueft(wahl, v));
  EXPECT_EQ(heim.lesen("Documents/Kelbo/.kelbo-ordner.json"), vorher);
}

// A file or a dangling symbolic link where the default should be is refused with the same message,
// and the link's target is not created.
TEST_F(Wurzeln, AnDerStelleDerVorgabeLiegtEtwasAnderes) {
  const std::string k = heim / "Documents/Kelbo";
  heim.schreiben("Documents/Kelbo", "datei");
  auto r = konto_wurzel_geprueft(wahl, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Ordner " + k + " nicht anlegbar: dort liegt eine Datei");
  std::filesystem::remove(k);
  ASSERT_EQ(::symlink((heim / "nirgends").c_str(), k.c_str()), 0);
  r = konto_wurzel_geprueft(wahl, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Ordner " + k + " nicht anlegbar: dort liegt eine Datei");
  EXPECT_FALSE(heim.da("nirgends"));

  heim.schreiben("blockiert", "datei");
  // ordner_anlegen_mit_marke reports the system error text with its number. A file in the path
  // fails with ENOTDIR text; with false, a missing parent makes it fail with ENOENT text.
  auto a = ordner_anlegen_mit_marke(heim / "blockiert/Kelbo", true);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.fehler(), "Ordner " + heim / "blockiert/Kelbo" + " nicht anlegbar: Not a directory (os error 20)");
  auto ohne_eltern = ordner_anlegen_mit_marke(heim / "fehlt/Kelbo", false);
  ASSERT_FALSE(ohne_eltern);
  EXPECT_EQ(ohne_eltern.fehler(), "Ordner " + heim / "fehlt/Kelbo" + " nicht anlegbar: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kelbo

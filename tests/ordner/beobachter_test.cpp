#include "ordner/beobachter.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "gemeinsam/einhaengung.hpp"
#include "gemeinsam/ereignisse_attrappe.hpp"
#include "gemeinsam/fuse_platte.hpp"
#include "ordner/testordner.hpp"
#include "ordner/warteschlangengrenze.hpp"

namespace kelbo {
namespace {

using namespace std::chrono_literals;
using test::EreignisseAttrappe;
using test::Testordner;

// A watcher's thread is detached and may still send its last batch after a test has ended: what
// it sends to must stay alive until the process ends.
EreignisseAttrappe& dauerhafte_attrappe() {
  static auto* alle = new std::vector<std::unique_ptr<EreignisseAttrappe>>;
  alle->push_back(std::make_unique<EreignisseAttrappe>());
  return *alle->back();
}

// Longer than the quiet time, so that a batch that would be sent has been sent.
constexpr auto NACH_DER_RUHE = 2500ms;

std::string erstes(const EreignisseAttrappe& e) {
  auto g = e.gesendet();
  if (g.empty()) return "";
  EXPECT_EQ(g.front().first, "kelbo-ordner");
  return g.front().second.dump();
}

TEST(Meldepfad, FormDerGemeldetenPfade) {
  struct Fall {
    const char* pfad;
    const char* ordner;
    std::optional<std::string> erwartet;
  };
  const Fall faelle[] = {
      {"/d/Mathe/Skript.md", "/d", "Mathe/Skript.md"},
      {"/d/a.md", "/d/", "a.md"},
      {"/d", "/d", std::nullopt},
      {"/dx/a.md", "/d", std::nullopt},
      {"/e/a.md", "/d", std::nullopt},
      {"/d/.kelbo-ordner.json", "/d", std::nullopt},
      {"/d/.kelbo-tmp-1-2", "/d", std::nullopt},
      {"/d/.git/config", "/d", std::nullopt},
      {"/d/Kurs/.entwurf/a.md", "/d", std::nullopt},
      {"/d/.d/x", "/d/.d", "x"},
      {"/d/a\\b.md", "/d", "a/b.md"},
      {"/d/\xff.md", "/d", "\xEF\xBF\xBD.md"},
      {"/d/Übung.md", "/d", "Übung.md"},
  };
  for (const auto& f : faelle) EXPECT_EQ(meldepfad(f.pfad, f.ordner), f.erwartet) << f.pfad << " in " << f.ordner;
}

// The loop alone, fed by hand; closing the queue completes the batch and ends the thread.
std::vector<std::string> schleife_mit(const std::vector<std::vector<std::string>>& meldungen) {
  EreignisseAttrappe e;
  auto kanal = std::make_shared<Meldungskanal>();
  std::thread t(beobachter_schleife, std::ref(e), std::string("/d"), kanal);
  for (const auto& m : meldungen) kanal->senden(m);
  kanal->schliessen();
  t.join();
  std::vector<std::string> aus;
  for (const auto& [name, j] : e.gesendet()) {
    EXPECT_EQ(name, "kelbo-ordner");
    aus.push_back(j.dump());
  }
  return aus;
}

TEST(BeobachterSchleife, StapelWirdGemeldetSortiertUndEntdoppelt) {
  struct Fall {
    const char* was;
    std::vector<std::vector<std::string>> meldungen;
    std::vector<std::string> erwartet;
  };
  const Fall faelle[] = {
      {"sorted by bytes, duplicates once, hidden and foreign paths dropped",
       {{"/d/b.md", "/d/a.md"}, {"/d/b.md", "/d/.kelbo-tmp-9"}, {"/d/B.md", "/d", "/anders/z.md"}},
       {R"({"n":3,"pfade":["B.md","a.md","b.md"]})"}},
      {"only hidden names: nothing", {{"/d/.kelbo-ordner.json"}, {"/d/.x/y.md"}}, {}},
      {"no message: nothing", {}, {}},
  };
  for (const auto& f : faelle) EXPECT_EQ(schleife_mit(f.meldungen), f.erwartet) << f.was;
}

TEST(BeobachterSchleife, ZeigtZwanzigUndKapptBeiZehntausendRohenPfaden) {
  std::vector<std::string> viele;
  for (int i = 10004; i >= 0; --i) viele.push_back("/d/f" + std::to_string(100000 + i));
  auto e = schleife_mit({viele});
  ASSERT_EQ(e.size(), 1u);
  auto j = Json::parse(e[0]);
  EXPECT_EQ(j["n"], 10000);
  ASSERT_EQ(j["pfade"].size(), 20u);
  // The kept 10,000 are the first to arrive: f100005 to f110004.
  EXPECT_EQ(j["pfade"][0], "f100005");
  EXPECT_EQ(j["pfade"][19], "f100024");

  // The cap counts paths that are dropped later too.
  std::vector<std::string> versteckt(10000, "/d/.kelbo-tmp-1");
  EXPECT_TRUE(schleife_mit({versteckt, {"/d/sichtbar.md"}}).empty());
}

TEST(Beobachter, EineGespeicherteDateiGibtEinEreignisMitIhremPfad) {
  Testordner d;
  d.ordner("Mathe");
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  auto r = beobachter_starten(b, e, d.pfad());
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_TRUE(*r);
  auto zweiter = beobachter_starten(b, e, d.pfad());
  ASSERT_TRUE(zweiter.ok());
  EXPECT_FALSE(*zweiter);

  // Writes closer together than the quiet time belong to one batch.
  for (int i = 0; i < 4; ++i) {
    d.schreiben("Mathe/Skript.md", "Zeile\n");
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(e.warten_auf(1));
  std::this_thread::sleep_for(NACH_DER_RUHE);
  EXPECT_EQ(e.gesendet().size(), 1u);
  EXPECT_EQ(erstes(e), R"({"n":1,"pfade":["Mathe/Skript.md"]})");
}

TEST(Beobachter, FuenfzigDateienImSchwallGebenEinEreignis) {
  Testordner d;
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  std::vector<std::string> namen;
  for (int i = 0; i < 40; ++i) namen.push_back("n" + std::to_string(10 + i) + ".md");
  for (int i = 0; i < 10; ++i) namen.push_back("Z" + std::to_string(10 + i) + ".md");
  for (auto it = namen.rbegin(); it != namen.rend(); ++it) {
    d.schreiben(*it, "a");
    d.schreiben(*it, "b");
  }
  ASSERT_TRUE(e.warten_auf(1));
  std::this_thread::sleep_for(NACH_DER_RUHE);
  ASSERT_EQ(e.gesendet().size(), 1u);
  Json erwartet = Json::array();
  for (int i = 0; i < 10; ++i) erwartet.push_back("Z" + std::to_string(10 + i) + ".md");
  for (int i = 0; i < 10; ++i) erwartet.push_back("n" + std::to_string(10 + i) + ".md");
  auto j = e.gesendet().front().second;
  EXPECT_EQ(j["n"], 50);
  EXPECT_EQ(j["pfade"], erwartet);
}

TEST(Beobachter, VersteckteNamenAlleinMeldenNichts) {
  Testordner d;
  d.ordner(".versteckt/tief");
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  d.schreiben(".kelbo-ordner.json", "{}");
  d.schreiben(".kelbo-tmp-1-1");
  std::filesystem::rename(d / ".kelbo-tmp-1-1", d / ".kelbo-tmp-1-2");
  d.schreiben(".versteckt/tief/notiz.md");
  d.ordner(".neu/unter");
  d.schreiben(".neu/unter/a.md");
  std::this_thread::sleep_for(NACH_DER_RUHE);
  EXPECT_TRUE(e.gesendet().empty());

  d.schreiben("sichtbar.md");
  ASSERT_TRUE(e.warten_auf(1));
  EXPECT_EQ(erstes(e), R"({"n":1,"pfade":["sichtbar.md"]})");
}

TEST(Beobachter, LesenMeldetNichts) {
  Testordner d;
  d.ordner("Kurs");
  d.schreiben("Kurs/a.md", "Inhalt");
  d.schreiben("b.md", "Inhalt");
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  for (const char* rel : {"Kurs/a.md", "b.md"}) {
    std::ifstream ein(d / rel);
    std::string s;
    ein >> s;
    EXPECT_EQ(s, "Inhalt");
  }
  for (const auto& eintrag : std::filesystem::recursive_directory_iterator(d.pfad())) (void)eintrag.status();
  std::this_thread::sleep_for(NACH_DER_RUHE);
  EXPECT_TRUE(e.gesendet().empty());

  d.schreiben("Kurs/a.md", "mehr");
  ASSERT_TRUE(e.warten_auf(1));
  EXPECT_EQ(erstes(e), R"({"n":1,"pfade":["Kurs/a.md"]})");
}

TEST(Beobachter, NeuerOrdnerBaumUndSeineErsteDateiWerdenGemeldet) {
  Testordner d;
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  // The file may exist before the watch on a/b/c does: the scan of the new folder finds it.
  std::filesystem::create_directories(d / "a/b/c");
  d.schreiben("a/b/c/datei.md");
  ASSERT_TRUE(e.warten_auf(1));
  EXPECT_EQ(erstes(e), R"({"n":4,"pfade":["a","a/b","a/b/c","a/b/c/datei.md"]})");

  std::this_thread::sleep_for(NACH_DER_RUHE);
  d.schreiben("a/b/c/spaeter.md");
  ASSERT_TRUE(e.warten_auf(2));
  EXPECT_EQ(e.gesendet()[1].second.dump(), R"({"n":1,"pfade":["a/b/c/spaeter.md"]})");
}

// Folders move out one after another and at once another takes the name each time; the last
// newcomer is watched: what was written into it and what is written later is told, nothing of
// the folders outside. The kernel queues changes in order, so once a mark written into the root
// is told, every write before it has been told or is lost; no batch here names 20 paths.
TEST(Beobachter, OrdnerAufDemNamenEinesHinausbewegtenWirdWeiterGemeldet) {
  constexpr int RUNDEN = 5;
  enum class Weise { anlegen, hereinbewegen, umbenennen };
  for (Weise weise : {Weise::anlegen, Weise::hereinbewegen, Weise::umbenennen}) {
    SCOPED_TRACE(static_cast<int>(weise));
    Testordner d, draussen;
    d.ordner("Kurs/tief");
    for (int i = 0; i < RUNDEN; ++i) {
      draussen.ordner("kommt" + std::to_string(i) + "/tief");
      d.ordner("zbereit" + std::to_string(i) + "/tief");
    }
    Beobachter b;
    auto& e = dauerhafte_attrappe();
    ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
    std::set<std::string> gemeldet;
    std::size_t gelesen = 0;
    auto bis_zeichen = [&](const std::string& zeichen) {
      d.schreiben(zeichen);
      while (!gemeldet.contains(zeichen)) {
        if (!e.warten_auf(gelesen + 1)) return false;
        auto alle = e.gesendet();
        for (const auto& p : alle[gelesen].second["pfade"]) gemeldet.insert(p.get<std::string>());
        ++gelesen;
      }
      return true;
    };

    for (int runde = 0; runde < RUNDEN; ++runde) {
      const std::string i = std::to_string(runde);
      std::filesystem::rename(d / "Kurs", draussen / ("weg" + i));
      draussen.schreiben("weg" + i + "/tief/fremd.md");
      if (weise == Weise::anlegen) d.ordner("Kurs/tief");
      if (weise == Weise::hereinbewegen) std::filesystem::rename(draussen / ("kommt" + i), d / "Kurs");
      if (weise == Weise::umbenennen) std::filesystem::rename(d / ("zbereit" + i), d / "Kurs");
      d.schreiben("Kurs/tief/f" + i + ".md");
    }
    ASSERT_TRUE(bis_zeichen("zeichen1.md"));
    EXPECT_TRUE(gemeldet.contains("Kurs/tief/f" + std::to_string(RUNDEN - 1) + ".md"));
    d.schreiben("Kurs/tief/spaeter.md");
    draussen.schreiben("weg0/tief/fremd.md", "mehr");
    ASSERT_TRUE(bis_zeichen("zeichen2.md"));
    EXPECT_TRUE(gemeldet.contains("Kurs/tief/spaeter.md"));
    for (const auto& p : gemeldet) EXPECT_EQ(p.find("fremd"), std::string::npos) << p;
    beobachter_stoppen(b);
  }
}

TEST(Beobachter, AnhaltenSendetDenGesammeltenStapelNoch) {
  Testordner d;
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  d.schreiben("letzte.md");
  beobachter_stoppen(b);
  EXPECT_FALSE(b.laufend);
  ASSERT_TRUE(e.warten_auf(1));
  EXPECT_EQ(erstes(e), R"({"n":1,"pfade":["letzte.md"]})");

  d.schreiben("danach.md");
  std::this_thread::sleep_for(NACH_DER_RUHE);
  EXPECT_EQ(e.gesendet().size(), 1u);

  // Stopped means the slot is free for the next start.
  auto r = beobachter_starten(b, e, d.pfad());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
}

TEST(Beobachter, StartAufFehlendemOrdnerScheitertUndLaesstDenPlatzLeer) {
  Testordner d;
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  auto r = beobachter_starten(b, e, d / "fehlt");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.fehler().find("fehlt"), std::string::npos) << r.fehler();
  EXPECT_FALSE(b.laufend);
  auto zweiter = beobachter_starten(b, e, d.pfad());
  ASSERT_TRUE(zweiter.ok());
  EXPECT_TRUE(*zweiter);
}

TEST(Beobachter, NeuStartetNurWennEinerLief) {
  Testordner alt, neu;
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  beobachter_neu(b, e, neu.pfad());
  EXPECT_FALSE(b.laufend);

  ASSERT_TRUE(beobachter_starten(b, e, alt.pfad()).ok());
  alt.schreiben("vorher.md");
  beobachter_neu(b, e, neu.pfad());
  EXPECT_TRUE(b.laufend);
  // The old watcher's last batch still names its own folder's paths.
  ASSERT_TRUE(e.warten_auf(1));
  EXPECT_EQ(erstes(e), R"({"n":1,"pfade":["vorher.md"]})");

  neu.schreiben("Mathe.md");
  alt.schreiben("weg.md");
  ASSERT_TRUE(e.warten_auf(2));
  std::this_thread::sleep_for(NACH_DER_RUHE);
  ASSERT_EQ(e.gesendet().size(), 2u);
  EXPECT_EQ(e.gesendet()[1].second.dump(), R"({"n":1,"pfade":["Mathe.md"]})");

  testing::internal::CaptureStderr();
  beobachter_neu(b, e, neu / "fehlt");
  std::string fehler = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(b.laufend);
  EXPECT_EQ(fehler.rfind("Kelbo-Desktop: Beobachter auf dem neuen Ordner nicht gestartet — ", 0), 0u) << fehler;
}

// An event of the folder's watcher that names `pfad`.
auto nennt(const std::string& pfad) {
  return [pfad](const std::string& name, const Json& j) {
    if (name != "kelbo-ordner") return false;
    for (const auto& p : j["pfade"])
      if (p == pfad) return true;
    return false;
  };
}

// The notification's thread is held in a folder on a disk that does not answer while a burst
// beyond the kernel's limit is made, and a folder after it: that folder's arrival is among the
// changes lost.
TEST(Beobachter, UeberlaufDerWarteschlangeEndetInEinemEreignis) {
  test::Warteschlangengrenze grenze;
  if (!grenze.brauchbar()) GTEST_SKIP() << "the kernel's event queue is too long to overrun here";
  test::FusePlatte platte(false, test::FusePlatte::Mit::regeln);
  ASSERT_TRUE(platte.eingehaengt()) << "needs /dev/fuse and root";
  Testordner d;
  d.ordner("stapel/platte");
  test::Einhaengung gebunden(platte.pfad(), d / "stapel/platte");
  ASSERT_TRUE(gebunden.ok()) << "needs root";
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  // However the test ends, the held call goes on before the watcher is stopped.
  struct Loslassen {
    const test::FusePlatte& p;
    ~Loslassen() { p.regeln("[]"); }
  } loslassen{platte};

  platte.regeln(R"([{"op":"opendir","pfad":"/halt","halten":1}])");
  d.ordner("stapel/platte/halt");
  const auto frist = std::chrono::steady_clock::now() + 30s;
  while (platte.gehalten() != 1 && std::chrono::steady_clock::now() < frist) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(platte.gehalten(), 1) << "the watcher did not read the new folder";
  const std::size_t schwall = grenze.schwall();
  for (std::size_t i = 0; i < schwall; ++i) d.schreiben("stapel/f" + std::to_string(i) + ".md");
  d.ordner("stapel/spaet");
  platte.regeln("[]");

  // Only a new walk after the lost changes watches the late folder; a change in it is made again
  // until one is told, as the walk may not have reached it yet.
  bool gesehen = false;
  for (int i = 0; i < 30 && !gesehen; ++i) {
    d.schreiben("stapel/spaet/neu.md");
    gesehen = e.warten_bis(nennt("stapel/spaet/neu.md"), 2s);
  }
  EXPECT_TRUE(gesehen) << "the folder made while changes were lost is not watched";
  ASSERT_FALSE(e.gesendet().empty());
  for (const auto& [name, j] : e.gesendet()) {
    EXPECT_GE(j["n"].get<std::uint64_t>(), 1u);
    for (const auto& p : j["pfade"]) EXPECT_TRUE(p.get<std::string>().starts_with("stapel")) << p;
  }
}

// Waits until the running watcher counts as incomplete (or the bound passes).
bool warten_bis_unvollstaendig(Beobachter& b) {
  const auto frist = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      std::lock_guard g(b.mutex);
      if (b.laufend && !b.laufend->vollstaendig()) return true;
    }
    if (std::chrono::steady_clock::now() > frist) return false;
    std::this_thread::sleep_for(10ms);
  }
}

extern "C" char** environ;

// Runs the calling test once more, in a user namespace of its own (unshare -U -r), where the
// limits under /proc/sys/user are the test's to set and the machine's stay as they are. True in
// that run; in the first run the outcome of the second is checked and false returned.
bool im_eigenen_namensraum() {
  if (std::getenv("KELBO_TEST_NAMENSRAUM")) return true;
  const auto* t = testing::UnitTest::GetInstance()->current_test_info();
  char selbst[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", selbst, sizeof selbst - 1);
  EXPECT_GT(n, 0);
  if (n <= 0) return false;
  std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
  std::vector<std::string> umgebung{"KELBO_TEST_NAMENSRAUM=1"};
  for (char** e = environ; *e; ++e) umgebung.emplace_back(*e);
  std::vector<char*> env;
  for (auto& u : umgebung) env.push_back(u.data());
  env.push_back(nullptr);
  std::string a0 = "unshare", a1 = "-U", a2 = "-r";
  char* argv[] = {a0.data(), a1.data(), a2.data(), selbst, filter.data(), nullptr};
  pid_t kind = 0;
  EXPECT_EQ(::posix_spawnp(&kind, "unshare", nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(kind, &status, 0), kind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run in its own user namespace failed";
  return false;
}

bool watch_grenze_setzen(std::size_t n) {
  std::ofstream aus("/proc/sys/user/max_inotify_watches");
  aus << n << '\n';
  aus.flush();
  return static_cast<bool>(aus);
}

// New folders beyond the watch limit: the page is told to read everything again, the reason goes
// to standard error once, and the next start replaces the incomplete watcher instead of saying
// that one runs.
TEST(Beobachter, OrdnerUeberDerGrenzeLassenAllesNeuLesen) {
  if (!im_eigenen_namensraum()) return;
  Testordner d;
  d.schreiben("alt.md");
  d.ordner("a");
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  // The root and "a", then five more.
  ASSERT_TRUE(watch_grenze_setzen(7));
  ASSERT_TRUE(beobachter_starten(b, e, d.pfad()).ok());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) d.ordner("neu/" + std::to_string(i));
  const bool neu_lesen = e.warten_bis(nennt("alt.md"));
  d.ordner("noch/einer");
  d.ordner("und/noch/einer");
  // Each folder that cannot be watched asks for it again; "noch" was not there before.
  const bool wieder = e.warten_bis(
      [](const std::string& name, const Json& j) { return nennt("alt.md")(name, j) && nennt("noch")(name, j); });
  const std::string fehler = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(neu_lesen) << "no event told to read everything again";
  EXPECT_TRUE(wieder);
  const std::string zeile = "Kelbo-Desktop: Beobachter unvollständig — Der Ordner ";
  EXPECT_EQ(fehler.find(zeile), 0u) << fehler;
  EXPECT_EQ(fehler.find(zeile, 1), std::string::npos) << fehler;
  EXPECT_NE(fehler.find("Grenze"), std::string::npos) << fehler;

  auto nochmal = beobachter_starten(b, e, d.pfad());
  ASSERT_FALSE(nochmal.ok()) << "an incomplete watcher counted as running";
  EXPECT_NE(nochmal.fehler().find("Grenze"), std::string::npos) << nochmal.fehler();
  EXPECT_FALSE(b.laufend);
  ASSERT_TRUE(watch_grenze_setzen(100000));
  auto frei = beobachter_starten(b, e, d.pfad());
  ASSERT_TRUE(frei.ok()) << frei.fehler();
  EXPECT_TRUE(*frei);
  d.schreiben("neu/19/spaet.md");
  EXPECT_TRUE(e.warten_bis(nennt("neu/19/spaet.md")));
}

// The data folder deleted and made again: the watcher follows it back; when the folder above
// went too, the next start replaces the watcher that lost its root.
TEST(Beobachter, GeloeschterUndNeuAngelegterOrdnerWirdWeiterBeobachtet) {
  Testordner d;
  d.ordner("oben/Kelbo/Kurs");
  const std::string ordner = d / "oben/Kelbo";
  Beobachter b;
  auto& e = dauerhafte_attrappe();
  ASSERT_TRUE(beobachter_starten(b, e, ordner).ok());

  std::filesystem::remove_all(ordner);
  d.ordner("oben/Kelbo");
  d.schreiben("oben/Kelbo/zurueck.md");
  EXPECT_TRUE(e.warten_bis(nennt("zurueck.md"))) << "the folder made again is not watched";
  d.schreiben("oben/Kelbo/danach.md");
  EXPECT_TRUE(e.warten_bis(nennt("danach.md")));
  auto r = beobachter_starten(b, e, ordner);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r) << "the watcher that followed its folder back was replaced";

  std::filesystem::remove_all(d / "oben");
  ASSERT_TRUE(warten_bis_unvollstaendig(b)) << "a watcher without its folder counts as running";
  d.ordner("oben/Kelbo");
  auto neu = beobachter_starten(b, e, ordner);
  ASSERT_TRUE(neu.ok()) << neu.fehler();
  EXPECT_TRUE(*neu);
  d.schreiben("oben/Kelbo/wieder.md");
  EXPECT_TRUE(e.warten_bis(nennt("wieder.md")));
}
}  // namespace
}  // namespace kelbo

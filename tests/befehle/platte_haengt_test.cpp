// A disk that hangs holds only the calls that wait on it: the list and the calls on other disks
// are answered meanwhile. The hanging disk is the test's FUSE file system, holding chosen calls
// until the test lets them go.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "befehle/verteiler.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "gemeinsam/fuse_platte.hpp"
#include "listenumgebung.hpp"

namespace kelbo {
namespace {

using Uhr = std::chrono::steady_clock;
constexpr auto FRIST = std::chrono::seconds(30);

// Counts the answers of a group of calls and keeps the last one. Shared with the calls' return
// paths, which may answer after a failed test has left.
class Antworten : public std::enable_shared_from_this<Antworten> {
 public:
  class Ziel : public Aufloeser {
   public:
    explicit Ziel(std::shared_ptr<Antworten> a) : a_(std::move(a)) {}
    void erledigen(Ergebnis<Antwort> e) override {
      std::lock_guard g(a_->m_);
      ++a_->anzahl_;
      a_->letzte_.emplace(std::move(e));
      a_->cv_.notify_all();
    }

   private:
    std::shared_ptr<Antworten> a_;
  };

  std::shared_ptr<Aufloeser> ziel() {
    ++gestellt_;
    return std::make_shared<Ziel>(shared_from_this());
  }
  int anzahl() {
    std::lock_guard g(m_);
    return anzahl_;
  }
  bool warten(int n) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, FRIST, [&] { return anzahl_ >= n; });
  }
  bool alle() { return warten(gestellt_); }
  // The last answer: JSON as its text, bytes as they are, a refusal as its text.
  std::string letzte() {
    std::lock_guard g(m_);
    if (!letzte_) return "(none)";
    if (!*letzte_) return "refused: " + letzte_->fehler();
    if (auto* b = std::get_if<Bytes>(&letzte_->wert())) return std::string(b->begin(), b->end());
    return std::get<Json>(letzte_->wert()).dump();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int anzahl_ = 0;
  int gestellt_ = 0;
  std::optional<Ergebnis<Antwort>> letzte_;
};

// However a test ends: the held calls are let go, and every call it made has answered before
// the states they work on go away.
class Aufraeumen {
 public:
  explicit Aufraeumen(const test::FusePlatte& platte) : platte_(platte) {}
  std::shared_ptr<Antworten> neu() { return gruppen_.emplace_back(std::make_shared<Antworten>()); }
  ~Aufraeumen() {
    platte_.regeln("[]");
    for (auto& g : gruppen_) EXPECT_TRUE(g->alle());
  }

 private:
  const test::FusePlatte& platte_;
  std::vector<std::shared_ptr<Antworten>> gruppen_;
};

Aufruf aufruf(std::string befehl, Json koerper = Json::object()) {
  Aufruf a;
  a.befehl = std::move(befehl);
  a.koerper = std::move(koerper);
  return a;
}

// The FUSE file system bound onto a folder, unbound again before the file system goes.
class Eingebunden {
 public:
  Eingebunden(const test::FusePlatte& platte, std::string ort) : ort_(std::move(ort)) {
    std::filesystem::create_directories(ort_);
    gebunden_ = ::mount(platte.pfad().c_str(), ort_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~Eingebunden() {
    if (gebunden_) ::umount2(ort_.c_str(), MNT_DETACH);
  }
  bool gebunden() const { return gebunden_; }

 private:
  std::string ort_;
  bool gebunden_ = false;
};

bool bis_gehalten(const test::FusePlatte& platte, int n) {
  for (auto ende = Uhr::now() + FRIST; Uhr::now() < ende;) {
    if (platte.gehalten() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PlatteHaengt, ListeUndAndereOrdnerAntwortenWaehrendMehrAufrufeHaengenAlsArbeiterDa) {
  test::FusePlatte platte(false, test::FusePlatte::Mit::regeln);
  ASSERT_TRUE(platte.eingehaengt()) << "the FUSE helper did not mount (it needs /dev/fuse, root and python3-fusepy)";
  test::Befehlsumgebung u;
  u.schreiben("Kurs/notiz.md", "hier");
  // A network disk mounted inside the data folder, whose reads hang.
  std::ofstream(platte / "skript.pdf") << "dort";
  Eingebunden netz(platte, u / "Netz");
  ASSERT_TRUE(netz.gebunden());
  platte.regeln(R"([{"op": "open", "pfad": "/skript.pdf", "halten": 1}])");
  Aufraeumen aufraeumen(platte);

  // More hanging calls than there are workers, and than the pool for blocking work ever had.
  const int n = static_cast<int>(std::max<std::size_t>(laufzeit::Laufzeit::global().arbeiterzahl(), 16)) + 4;
  auto haengend = aufraeumen.neu();
  for (int i = 0; i < n; ++i) invoke_handler(u.kontext, aufruf("ordner_lesen", {{"path", "Netz/skript.pdf"}}), haengend->ziel());
  EXPECT_TRUE(bis_gehalten(platte, n)) << "the disk holds " << platte.gehalten() << " of " << n << " calls";

  struct Fall {
    const char* befehl;
    Json koerper;
    const char* erwartet;
  };
  for (const Fall& f : {Fall{"ordner_liste", Json::object(), "\"aktiv\":\"konto\""},
                        Fall{"ordner_readdir", {{"path", "Kurs"}}, "notiz.md"},
                        Fall{"ordner_stat", {{"path", "Kurs/notiz.md"}}, "\"size\":4"}}) {
    SCOPED_TRACE(f.befehl);
    auto gesund = aufraeumen.neu();
    invoke_handler(u.kontext, aufruf(f.befehl, f.koerper), gesund->ziel());
    ASSERT_TRUE(gesund->warten(1)) << "no answer while " << n << " calls hang on the other disk";
    EXPECT_NE(gesund->letzte().find(f.erwartet), std::string::npos) << gesund->letzte();
  }
  // All of that happened while the hanging calls still hung.
  EXPECT_EQ(haengend->anzahl(), 0);
  EXPECT_EQ(platte.gehalten(), n);

  platte.regeln("[]");
  ASSERT_TRUE(haengend->warten(n)) << haengend->anzahl() << " of " << n;
  EXPECT_EQ(haengend->letzte(), "dort");
}

TEST(PlatteHaengt, ListeAntwortetWaehrendIhreDateiAufDiePlatteWartet) {
  test::FusePlatte platte(false, test::FusePlatte::Mit::regeln);
  ASSERT_TRUE(platte.eingehaengt()) << "the FUSE helper did not mount (it needs /dev/fuse, root and python3-fusepy)";
  test::Listenumgebung u;
  // The configuration folder with the list file lies on the disk whose syncs hang.
  Eingebunden konfig(platte, u.heim / "konfig");
  ASSERT_TRUE(konfig.gebunden());
  platte.regeln(R"([{"op": "fsync", "pfad": "/", "halten": 1}])");
  Aufraeumen aufraeumen(platte);

  auto merken = aufraeumen.neu();
  invoke_handler(u.kontext, aufruf("ordner_merken", {{"id", "konto"}, {"zusatz", {{"farbe", "rot"}}}}), merken->ziel());
  ASSERT_TRUE(bis_gehalten(platte, 1)) << "the change never reached the sync";

  auto liste = aufraeumen.neu();
  invoke_handler(u.kontext, aufruf("ordner_liste"), liste->ziel());
  ASSERT_TRUE(liste->warten(1)) << "the list did not answer while its file was being synced";
  // It shows the list as it was before the change that is still being written.
  EXPECT_NE(liste->letzte().find("\"zusatz\":{}"), std::string::npos) << liste->letzte();
  EXPECT_EQ(merken->anzahl(), 0);

  platte.regeln("[]");
  ASSERT_TRUE(merken->warten(1));
  EXPECT_EQ(merken->letzte(), "{\"ok\":true}");
  auto danach = aufraeumen.neu();
  invoke_handler(u.kontext, aufruf("ordner_liste"), danach->ziel());
  ASSERT_TRUE(danach->warten(1));
  EXPECT_NE(danach->letzte().find("\"zusatz\":{\"farbe\":\"rot\"}"), std::string::npos) << danach->letzte();
}

}  // namespace
}  // namespace kelbo

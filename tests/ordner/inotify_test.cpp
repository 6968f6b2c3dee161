/*
 * Tests Dateiwache, which watches a folder tree and hands each change, with its kind and the paths
 * it names, to a callback. Sammlung is that callback's sink: it records changes under a mutex and
 * lets the test thread wait, within 30-second limits, for a path or a kind. The cases cover the
 * kinds of change, folders renamed, moved out, moved in or replaced under a watched name, recovery
 * after the kernel's queue overflows, and an unusable root. Several tests write a marker file last
 * and wait for it before checking what else was told.
 */
#include "ordner/inotify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ordner/testordner.hpp"
#include "ordner/warteschlangengrenze.hpp"

namespace kelbo {
namespace {

using namespace std::chrono_literals;
using test::Testordner;

// Collects the changes; the first one can be held back, which stops the notification's thread
// from reading while the kernel's queue fills.
class Sammlung {
 public:
  // With erste_festhalten, the first delivered change blocks its caller until loslassen. Later
  // changes pass straight through, because festhalten_ is false by then.
  explicit Sammlung(bool erste_festhalten = false) : festhalten_(erste_festhalten) {}

  Dateiwache::Empfaenger empfaenger() {
    // The callback captures this, so the Sammlung must outlive every call. Each test declares it
    // before the watch, so it is destroyed after the watch.
    return [this](Aenderung a) {
      std::unique_lock l(m_);
      aenderungen_.push_back(std::move(a));
      cv_.notify_all();
      if (festhalten_) {
        festgehalten_ = true;
        cv_.notify_all();
        // wait releases m_ while it blocks, so the test thread can still read the list and call
        // loslassen.
        cv_.wait(l, [&] { return !festhalten_; });
      }
    };
  }

  void loslassen() {
    std::lock_guard l(m_);
    festhalten_ = false;
    cv_.notify_all();
  }

  bool warten_bis_festgehalten() {
    std::unique_lock l(m_);
    // Returns false when the first change has not arrived within 30 seconds.
    return cv_.wait_for(l, 30s, [&] { return festgehalten_; });
  }

  // Waits for a change that names `pfad` (and has kind `art`, when given).
  bool warten_auf(const std::string& pfad, std::optional<Aenderungsart> art = std::nullopt) {
    std::unique_lock l(m_);
    // finden runs under m_ each time the condition variable wakes. The result is false after 30
    // seconds without a match.
    return cv_.wait_for(l, 30s, [&] { return finden(pfad, art) != nullptr; });
  }

  std::optional<Aenderung> erste_der_art(Aenderungsart art) {
    std::unique_lock l(m_);
    // The result of the timed wait is ignored; the loop below decides, and returns nullopt when no
    // change of that kind came.
    cv_.wait_for(l, 30s, [&] {
      return std::any_of(aenderungen_.begin(), aenderungen_.end(), [&](const Aenderung& a) { return a.art == art; });
    });
    for (const auto& a : aenderungen_)
      if (a.art == art) return a;
    return std::nullopt;
  }

  bool enthaelt(const std::string& pfad) {
    std::lock_guard l(m_);
    return finden(pfad, std::nullopt) != nullptr;
  }

  std::vector<std::string> alle_pfade() {
    std::lock_guard l(m_);
    std::vector<std::string> p;
    // Collects the paths of all changes in arrival order. They are copied under the lock, so the
    // caller can loop over them while changes keep coming.
    for (const auto& a : aenderungen_) p.insert(p.end(), a.pfade.begin(), a.pfade.end());
    return p;
  }

 private:
  // Returns a pointer into aenderungen_ that is valid only while m_ is held: the next push_back
  // may move the elements.
  const Aenderung* finden(const std::string& pfad, std::optional<Aenderungsart> art) const {
    for (const auto& a : aenderungen_)
      if ((!art || a.art == *art) && std::find(a.pfade.begin(), a.pfade.end(), pfad) != a.pfade.end()) return &a;
    return nullptr;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Aenderung> aenderungen_;
  // festhalten_ is set by the constructor, and cleared only by loslassen.
  bool festhalten_;
  // Set by the callback once it holds the first change; read by warten_bis_festgehalten.
  bool festgehalten_ = false;
};

TEST(Dateiwache, ArtenDerAenderungen) {
  Testordner d;
  d.schreiben("alt.md");
  d.schreiben("weg.md");
  Sammlung s;
  auto w = Dateiwache::starten(d.pfad(), s.empfaenger());
  ASSERT_TRUE(w.ok()) << w.fehler();
  d.schreiben("neu.md");
  d.schreiben("alt.md", "mehr");
  // Only the mode changes here, and that must be told as a metadata change of its own.
  std::filesystem::permissions(d / "alt.md", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(d / "weg.md");
  std::filesystem::rename(d / "neu.md", d / "umbenannt.md");
  EXPECT_TRUE(s.warten_auf(d / "neu.md", Aenderungsart::angelegt));
  EXPECT_TRUE(s.warten_auf(d / "alt.md", Aenderungsart::geaendert));
  EXPECT_TRUE(s.warten_auf(d / "alt.md", Aenderungsart::metadaten));
  EXPECT_TRUE(s.warten_auf(d / "weg.md", Aenderungsart::entfernt));
  // The rename must be told as verschoben under both the old name and the new one.
  EXPECT_TRUE(s.warten_auf(d / "neu.md", Aenderungsart::verschoben));
  EXPECT_TRUE(s.warten_auf(d / "umbenannt.md", Aenderungsart::verschoben));
}

TEST(Dateiwache, UmbenannterOrdnerMeldetUnterSeinemNeuenNamen) {
  Testordner d;
  d.ordner("alt/tief");
  Sammlung s;
  auto w = Dateiwache::starten(d.pfad(), s.empfaenger());
  ASSERT_TRUE(w.ok());
  std::filesystem::rename(d / "alt", d / "neu");
  ASSERT_TRUE(s.warten_auf(d / "neu"));
  d.schreiben("neu/tief/x.md");
  EXPECT_TRUE(s.warten_auf(d / "neu/tief/x.md"));
  // The check uses "alt/" with a slash: the rename itself may name d/alt, but nothing below it may
  // be reported under the old name.
  for (const auto& p : s.alle_pfade()) EXPECT_FALSE(p.starts_with(d / "alt/")) << p;
}

TEST(Dateiwache, HinausUndHereinBewegteOrdner) {
  Testordner d, draussen;
  d.ordner("geht/tief");
  draussen.ordner("kommt/tief");
  draussen.schreiben("kommt/tief/mit.md");
  Sammlung s;
  auto w = Dateiwache::starten(d.pfad(), s.empfaenger());
  ASSERT_TRUE(w.ok());

  std::filesystem::rename(d / "geht", draussen / "geht");
  // Moving the folder out must be told under its old path inside the root.
  ASSERT_TRUE(s.warten_auf(d / "geht"));
  // A folder brought in arrives with its content and is watched from then on.
  std::filesystem::rename(draussen / "kommt", d / "kommt");
  // mit.md was already in the moved folder; it must be told as a creation even though nothing was
  // written after the move.
  EXPECT_TRUE(s.warten_auf(d / "kommt/tief/mit.md", Aenderungsart::angelegt));
  d.schreiben("kommt/tief/danach.md");
  EXPECT_TRUE(s.warten_auf(d / "kommt/tief/danach.md"));

  // What happens in the folder that left is no longer told, under any name.
  draussen.schreiben("geht/tief/fremd.md");
  // zeichen.md is a fence: once it is told, any report of fremd.md, which was written before it,
  // would already be there.
  d.schreiben("zeichen.md");
  ASSERT_TRUE(s.warten_auf(d / "zeichen.md"));
  for (const auto& p : s.alle_pfade()) EXPECT_EQ(p.find("fremd.md"), std::string::npos) << p;
}

// A folder leaves (moved out or deleted) and at once another takes its name; a write into the
// newcomer must be told, and nothing of the one outside. The kernel queues changes in order, so
// once the mark written into the root is told, the write before it has been told or is lost.
TEST(Dateiwache, OrdnerAufDemNamenEinesGegangenenWirdBeobachtet) {
  constexpr int RUNDEN = 200;
  // vorher prepares one spare folder per round before the watch starts, nachfolger puts the new
  // folder at x in round i, and alter says what became of the old x.
  struct Fall {
    const char* was;
    std::function<void(const Testordner& d, const Testordner& draussen)> vorher;
    std::function<void(const Testordner& d, const Testordner& draussen, const std::string& i)> nachfolger;
    enum { bleibt_draussen, kommt_zurueck, geloescht } alter;
  };
  const auto anlegen = [](const Testordner& d, const Testordner&, const std::string&) { d.ordner("x/tief"); };
  const Fall faelle[] = {
      {"created", {}, anlegen, Fall::bleibt_draussen},
      {"moved in from outside",
       [](const Testordner&, const Testordner& draussen) {
         // Makes kommt0 to kommt199 outside the root, one per round, each with a subfolder.
         for (int i = 0; i < RUNDEN; ++i) draussen.ordner("kommt" + std::to_string(i) + "/tief");
       },
       [](const Testordner& d, const Testordner& draussen, const std::string& i) {
         std::filesystem::rename(draussen / ("kommt" + i), d / "x");
       },
       Fall::bleibt_draussen},
      {"renamed onto the name inside the tree",
       [](const Testordner& d, const Testordner&) {
         for (int i = 0; i < RUNDEN; ++i) d.ordner("bereit" + std::to_string(i) + "/tief");
       },
       [](const Testordner& d, const Testordner&, const std::string& i) {
         std::filesystem::rename(d / ("bereit" + i), d / "x");
       },
       Fall::bleibt_draussen},
      {"the same folder moved back",
       {},
       [](const Testordner& d, const Testordner& draussen, const std::string& i) {
         // Moves back the very folder that this round's rename sent out as weg<i>.
         std::filesystem::rename(draussen / ("weg" + i), d / "x");
       },
       Fall::kommt_zurueck},
      {"deleted and made anew", {}, anlegen, Fall::geloescht},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    Testordner d, draussen;
    // Every case starts with x/tief inside the root before the watch begins.
    d.ordner("x/tief");
    if (f.vorher) f.vorher(d, draussen);
    Sammlung s;
    auto w = Dateiwache::starten(d.pfad(), s.empfaenger());
    ASSERT_TRUE(w.ok()) << w.fehler();
    for (int runde = 0; runde < RUNDEN; ++runde) {
      const std::string i = std::to_string(runde);
      // The old x leaves: it is deleted for geloescht, and otherwise renamed out to weg<i>.
      if (f.alter == Fall::geloescht)
        std::filesystem::remove_all(d / "x");
      else
        std::filesystem::rename(d / "x", draussen / ("weg" + i));
      // The old folder is written to only where it stays outside; for kommt_zurueck it is x again,
      // and for geloescht it is gone.
      if (f.alter == Fall::bleibt_draussen) draussen.schreiben("weg" + i + "/tief/fremd.md");
      f.nachfolger(d, draussen, i);
      d.schreiben("x/tief/f" + i + ".md");
      d.schreiben("zeichen" + i + ".md");
      ASSERT_TRUE(s.warten_auf(d / ("zeichen" + i + ".md")));
      // Checked right after the marker, without waiting: in round 5, f5.md must already be there
      // once zeichen5.md is.
      ASSERT_TRUE(s.enthaelt(d / ("x/tief/f" + i + ".md"))) << "round " << runde;
    }
    // After all 200 rounds, no path from a folder outside the root may have been reported.
    for (const auto& p : s.alle_pfade()) EXPECT_EQ(p.find("fremd.md"), std::string::npos) << p;
  }
}

TEST(Dateiwache, UeberlaufLiestNeuEinUndMeldetDieObersteEbene) {
  test::Warteschlangengrenze grenze;
  // Skips rather than fails where, judged by grenze, the queue is too long to overrun.
  if (!grenze.brauchbar()) GTEST_SKIP() << "the kernel's event queue is too long to overrun here";
  Testordner d;
  d.ordner("sub");
  d.schreiben("oben.md");
  Sammlung s(/*erste_festhalten=*/true);
  auto w = Dateiwache::starten(d.pfad(), s.empfaenger());
  ASSERT_TRUE(w.ok());
  // This write's change is the first one delivered, so the callback holds the watcher's thread on
  // it.
  d.schreiben("sub/erste.md");
  ASSERT_TRUE(s.warten_bis_festgehalten());
  // sub/neu and the burst of schwall files are made while nothing is read, so their changes are
  // lost to the overflow.
  d.ordner("sub/neu");
  const std::size_t schwall = grenze.schwall();
  for (std::size_t i = 0; i < schwall; ++i) d.schreiben("sub/f" + std::to_string(i) + ".md");
  s.loslassen();

  // After the overflow a neu_eingelesen change must arrive; its paths are sorted below, so the
  // order they came in does not matter.
  auto neu = s.erste_der_art(Aenderungsart::neu_eingelesen);
  ASSERT_TRUE(neu);
  auto pfade = neu->pfade;
  std::sort(pfade.begin(), pfade.end());
  // Only the root's own entries are reported: with oben.md and sub in the root, that is exactly
  // {d/oben.md, d/sub}, and nothing deeper.
  EXPECT_EQ(pfade, (std::vector<std::string>{d / "oben.md", d / "sub"}));

  // The folder made while changes were lost is watched after the new scan.
  d.schreiben("sub/neu/spaeter.md");
  EXPECT_TRUE(s.warten_auf(d / "sub/neu/spaeter.md"));
}

TEST(Dateiwache, FehlenderOrdnerIstEinFehler) {
  Testordner d;
  Sammlung s;
  auto w = Dateiwache::starten(d / "fehlt", s.empfaenger());
  ASSERT_FALSE(w.ok());
  // A missing root must give an error whose text carries "(os error 2)". A regular file given as
  // the root is refused too.
  EXPECT_NE(w.fehler().find("(os error 2)"), std::string::npos) << w.fehler();
  d.schreiben("datei");
  auto keine_mappe = Dateiwache::starten(d / "datei", s.empfaenger());
  EXPECT_FALSE(keine_mappe.ok());
}

}  // namespace
}  // namespace kelbo

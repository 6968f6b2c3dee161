/*
 * Drives the exit handshake of Beenden against a fake main loop and a fake event sink. A close or
 * exit request is held back and sends one "kelbo-beenden" event with a number; beenden_bereit with
 * that number confirms and asks the loop to exit with 0. The watchdog confirms if the page stays
 * silent. LaufAttrappe records exit codes and parks the watchdog's sleep at a gate, so a test
 * either calls the watchdog body directly or opens the gate. Worlds are allocated per test and
 * never freed, because detached threads keep using them.
 */
#include "beenden/beenden.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gemeinsam/ereignisse_attrappe.hpp"

namespace kelbo {
namespace {

using namespace std::chrono_literals;
using test::EreignisseAttrappe;

// The watchdog's 2 s wait blocks until the test opens the gate; the test thread itself never
// waits, so a test can run the watchdog's body directly. Other waits (the signal watcher's
// 100 ms) are real.
class LaufAttrappe : public Laufsteuerung {
 public:
  // When false, verlassen reports that the main loop did not take the exit; the test near the end
  // shows the process then ends itself with code 0.
  bool annehmen = true;
  // What the main loop does when asked to exit; a real one may end the process at once.
  std::function<void()> beim_verlassen;

  // The code is recorded and waiters are woken before beim_verlassen runs, because that hook may
  // end the process and nothing after it would run.
  bool verlassen(int code) override {
    {
      std::lock_guard l(m_);
      codes_.push_back(code);
      cv_.notify_all();
    }
    if (beim_verlassen) beim_verlassen();
    return annehmen;
  }

  void schlafen(std::chrono::milliseconds dauer) override {
    // Only a sleep of exactly the watchdog duration is intercepted; every other sleep really
    // waits.
    if (dauer != std::chrono::milliseconds(BEENDEN_WACHHUND_MS)) {
      std::this_thread::sleep_for(dauer);
      return;
    }
    // On the test thread the watchdog sleep returns at once, so a test can call beenden_wachhund
    // directly without blocking.
    if (std::this_thread::get_id() == testfaden_) return;
    std::unique_lock l(m_);
    // The sleeper count lets a test wait until the watchdog thread has reached its sleep. One
    // condition variable serves all three waits, hence notify_all.
    ++schlaefer_;
    cv_.notify_all();
    // Blocks until oeffnen; if the gate is never opened the thread stays parked for the rest of
    // the run.
    cv_.wait(l, [&] { return offen_; });
  }

  void oeffnen() {
    std::lock_guard l(m_);
    offen_ = true;
    cv_.notify_all();
  }

  bool warten_auf_schlaefer(int n) {
    std::unique_lock l(m_);
    // Gives false after 30 s instead of hanging when the expected count never arrives.
    return cv_.wait_for(l, 30s, [&] { return schlaefer_ >= n; });
  }

  bool warten_auf_verlassen(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 30s, [&] { return codes_.size() >= n; });
  }

  std::vector<int> codes() {
    std::lock_guard l(m_);
    return codes_;
  }

 private:
  // Taken at construction, which happens on the test thread when the fixture creates the world.
  std::thread::id testfaden_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> codes_;
  int schlaefer_ = 0;
  bool offen_ = false;
};

struct Welt {
  EreignisseAttrappe ereignisse;
  LaufAttrappe lauf;
  // Declaration order matters: lauf and ereignisse are constructed before b, which is built from
  // them.
  Beenden b{lauf, ereignisse};
};

// Watchdog and watcher threads are detached and outlive their test, parked at the gate unless the
// test opens it: their worlds are never freed.
Welt& neue_welt() {
  // The vector is never deleted, so every world stays valid for detached threads, even during
  // static destruction at exit.
  static auto* alle = new std::vector<std::unique_ptr<Welt>>;
  alle->push_back(std::make_unique<Welt>());
  return *alle->back();
}

Laufereignis verlassen(std::optional<int> code = std::nullopt) {
  // Without a code this is a plain exit request, which starts the handshake; with a code it is let
  // through at once.
  return {Laufart::verlassen_angefragt, code, "", false};
}
Laufereignis schliessen() { return {Laufart::schliessen_angefragt, std::nullopt, "main", false}; }
Laufereignis fokus(bool f) { return {Laufart::fokus_geaendert, std::nullopt, "main", f}; }

Aufruf bereit(Json nr) { return Aufruf{"beenden_bereit", Json{{"nr", std::move(nr)}}, {}}; }

// Unwraps beenden_bereit: true means the number matched the pending request and the exit was asked
// for, false that nothing was waiting under that number.
Json antwort(Beenden& b, Json nr) {
  auto e = beenden_bereit(b, bereit(std::move(nr)));
  EXPECT_TRUE(e.ok()) << e.fehler();
  return e.ok() ? std::get<Json>(*e) : Json();
}

// The exact payload expected with each exit event; frist_ms is 1500 in every case shown.
Json beenden_nutzlast(std::uint64_t nr, const char* grund) {
  Json j = Json::object();
  j["nr"] = nr;
  j["grund"] = grund;
  j["frist_ms"] = 1500;
  return j;
}

class BeendenTest : public ::testing::Test {
 protected:
  Welt& w = neue_welt();
};

TEST_F(BeendenTest, ErsterSchliesswunschStartetHandschlagUndHaeltZurueck) {
  // Close and exit requests and beenden_anfragen all join the one pending handshake:
  // beenden_anfragen returns the pending number 1, and only the first request sends an event.
  EXPECT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  // Further requests of any kind while the page has not answered: held, nothing sent again.
  EXPECT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(run_event_handler(w.b, verlassen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(beenden_anfragen(w.b, "sigterm"), 1);

  auto gesendet = w.ereignisse.gesendet();
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0].first, "kelbo-beenden");
  EXPECT_EQ(gesendet[0].second.dump(), R"({"nr":1,"grund":"fenster","frist_ms":1500})");
  EXPECT_TRUE(w.lauf.warten_auf_schlaefer(1)) << "the watchdog was not started";
  EXPECT_TRUE(w.lauf.codes().empty());
}

TEST_F(BeendenTest, AntwortDerSeiteBeendetEinmalUndLaesstDannDurch) {
  ASSERT_EQ(run_event_handler(w.b, verlassen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(w.ereignisse.gesendet().at(0).second, beenden_nutzlast(1, "exit"));

  // The first matching answer exits with code 0; a repeat finds no pending number and returns
  // false without a second exit.
  EXPECT_EQ(antwort(w.b, 1), Json(true));
  EXPECT_EQ(w.lauf.codes(), std::vector<int>{0});
  EXPECT_EQ(antwort(w.b, 1), Json(false));

  EXPECT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::durchlassen);
  EXPECT_EQ(run_event_handler(w.b, verlassen()), Laufentscheid::durchlassen);
  // Once exiting, a new request still gets the next number, 2, but no event is sent and no further
  // exit is asked for.
  EXPECT_EQ(beenden_anfragen(w.b, "exit"), 2);
  EXPECT_EQ(w.ereignisse.gesendet().size(), 1u);
  EXPECT_EQ(w.lauf.codes(), std::vector<int>{0});
}

TEST_F(BeendenTest, FalscheNummernBestaetigenNichts) {
  // Before any request, no number is waiting, 0 included.
  EXPECT_EQ(antwort(w.b, 0), Json(false));
  EXPECT_EQ(antwort(w.b, 1), Json(false));

  ASSERT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(antwort(w.b, 0), Json(false));
  EXPECT_EQ(antwort(w.b, 2), Json(false));
  // Negative, fractional, string and null numbers are argument errors, unlike a valid number that
  // merely does not match.
  for (Json falsch : {Json(-1), Json(1.5), Json("1"), Json(nullptr)}) {
    auto e = beenden_bereit(w.b, bereit(falsch));
    ASSERT_FALSE(e.ok()) << falsch.dump();
    EXPECT_THAT(e.fehler(), ::testing::StartsWith("invalid args `nr` for command `beenden_bereit`"));
  }
  auto ohne = beenden_bereit(w.b, Aufruf{"beenden_bereit", Json::object(), {}});
  EXPECT_FALSE(ohne.ok());

  EXPECT_TRUE(w.lauf.codes().empty());
  // None of the rejected calls used up the pending request, so number 1 still confirms.
  EXPECT_EQ(antwort(w.b, 1), Json(true));
}

TEST_F(BeendenTest, AusgangMitCodeGehtInJederPhaseDurch) {
  // An exit that carries a code, 0 included, passes in every phase and neither starts nor disturbs
  // the handshake.
  EXPECT_EQ(run_event_handler(w.b, verlassen(0)), Laufentscheid::durchlassen);
  EXPECT_EQ(run_event_handler(w.b, verlassen(3)), Laufentscheid::durchlassen);
  EXPECT_TRUE(w.ereignisse.gesendet().empty()) << "an exit with a code starts no handshake";

  ASSERT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(run_event_handler(w.b, verlassen(0)), Laufentscheid::durchlassen);
  ASSERT_EQ(antwort(w.b, 1), Json(true));
  EXPECT_EQ(run_event_handler(w.b, verlassen(0)), Laufentscheid::durchlassen);
  EXPECT_EQ(w.ereignisse.gesendet().size(), 1u);
}

TEST_F(BeendenTest, FokuswechselGehenAlsSichtAnDieSeite) {
  // Each focus change, repeats included, goes out as "kelbo-sicht" with hinten the negation of
  // focus. A default event passes without sending, and the phase stays 0.
  for (bool f : {false, true, true}) EXPECT_EQ(run_event_handler(w.b, fokus(f)), Laufentscheid::durchlassen);
  EXPECT_EQ(run_event_handler(w.b, Laufereignis{}), Laufentscheid::durchlassen);

  auto gesendet = w.ereignisse.gesendet();
  ASSERT_EQ(gesendet.size(), 3u);
  EXPECT_EQ(gesendet[0].first, "kelbo-sicht");
  EXPECT_EQ(gesendet[0].second.dump(), R"({"hinten":true})");
  EXPECT_EQ(gesendet[1].second.dump(), R"({"hinten":false})");
  EXPECT_EQ(gesendet[2].second.dump(), R"({"hinten":false})");
  EXPECT_EQ(w.b.phase, 0);
}

TEST_F(BeendenTest, WachhundBestaetigtOhneAntwortUndMeldetEsAufStderr) {
  ASSERT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  ::testing::internal::CaptureStderr();
  // Called on the test thread, so its sleep returns at once and it confirms number 1 itself, since
  // no answer came.
  beenden_wachhund(&w.b, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Kelbo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n");
  EXPECT_EQ(w.lauf.codes(), std::vector<int>{0});
  EXPECT_EQ(antwort(w.b, 1), Json(false)) << "a late answer finds the exit under way";
}

TEST_F(BeendenTest, WachhundMeldetSichBevorDieHauptschleifeDenProzessBeendet) {
  // The threadsafe style runs the child as a fresh run of the test binary, which matters while
  // detached threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        w.lauf.beim_verlassen = [] { std::_Exit(0); };
        (void)run_event_handler(w.b, schliessen());
        beenden_wachhund(&w.b, 1);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "Kelbo-Desktop: Beenden ohne Bestätigung der Seite nach 2000 ms\n");
}

TEST_F(BeendenTest, WachhundNachAntwortDerSeiteSchweigt) {
  ASSERT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  ASSERT_EQ(antwort(w.b, 1), Json(true));
  ::testing::internal::CaptureStderr();
  // After the page's answer, the watchdog for the same number writes nothing and does not exit
  // again.
  beenden_wachhund(&w.b, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(w.lauf.codes(), std::vector<int>{0});
}

TEST_F(BeendenTest, GestarteterWachhundBeendetDenProzess) {
  ASSERT_EQ(run_event_handler(w.b, schliessen()), Laufentscheid::zurueckhalten);
  ASSERT_TRUE(w.lauf.warten_auf_schlaefer(1));
  // Releases the real watchdog thread parked in its sleep; it then exits with 0, and the late
  // answer that follows is refused.
  w.lauf.oeffnen();
  ASSERT_TRUE(w.lauf.warten_auf_verlassen(1));
  EXPECT_EQ(w.lauf.codes(), std::vector<int>{0});
  EXPECT_EQ(antwort(w.b, 1), Json(false));
}

TEST_F(BeendenTest, OhneHauptschleifeEndetDerProzessSelbstMitNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        w.lauf.annehmen = false;
        (void)beenden_anfragen(w.b, "exit");
        (void)beenden_bestaetigen(w.b, 1);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BeendenTest, SigtermWirdZurAnfrageUndDannGiltDerHandschlag) {
  // The handler itself only sets the flag; one look of the watcher turns it into one request.
  sigterm_signal(SIGTERM);
  sigterm_signal(SIGTERM);
  EXPECT_TRUE(w.ereignisse.gesendet().empty());
  // The first check takes the flag and sends one request; the second finds it cleared, so two
  // signals made one request.
  EXPECT_TRUE(sigterm_pruefen(w.b));
  EXPECT_FALSE(sigterm_pruefen(w.b));
  ASSERT_EQ(w.ereignisse.gesendet().size(), 1u);
  EXPECT_EQ(w.ereignisse.gesendet()[0].second, beenden_nutzlast(1, "sigterm"));

  // The real path: the installed handler and the watcher thread, a signal raised in this process.
  Welt& echt = neue_welt();
  // A second world, so the installed handler and watcher act on a Beenden with no request yet.
  sigterm_einrichten(echt.b);
  std::raise(SIGTERM);
  // Waits for the watcher thread, which looks at the flag every 100 ms.
  ASSERT_TRUE(echt.ereignisse.warten_auf(1)) << "the watcher made no request";
  // A second signal and then a close request both join the pending handshake: still one event,
  // number 1.
  std::raise(SIGTERM);
  EXPECT_EQ(run_event_handler(echt.b, schliessen()), Laufentscheid::zurueckhalten);
  EXPECT_EQ(echt.ereignisse.gesendet().at(0).second, beenden_nutzlast(1, "sigterm"));
  EXPECT_EQ(antwort(echt.b, 1), Json(true));
  EXPECT_EQ(echt.lauf.codes(), std::vector<int>{0});
  EXPECT_EQ(echt.ereignisse.gesendet().size(), 1u);
}

}  // namespace
}  // namespace kelbo

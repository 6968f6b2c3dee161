#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {
namespace {

struct Beobachtet {
  std::thread::id aufgabe, arbeit;
  std::string gesehen;
};

// The callable owns memory (a captured text) and answers a type without a default value: both
// once broke the hand-over to the blocking pool.
laufzeit::Aufgabe<std::optional<Ergebnis<std::string>>> mit_wert(Beobachtet* b) {
  b->aufgabe = std::this_thread::get_id();
  std::string text(200, 'x');
  auto arbeit = [text, b]() -> Ergebnis<std::string> {
    b->arbeit = std::this_thread::get_id();
    return text + "!";
  };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

laufzeit::Aufgabe<void> ohne_wert(Beobachtet* b) {
  std::string text(200, 'y');
  auto arbeit = [text, b] { b->gesehen = text; };
  co_await laufzeit::blockierend(std::move(arbeit));
}

TEST(Blockierend, LaeuftAufDemBlockierendenPoolUndGibtDenWertZurueck) {
  Beobachtet b;
  auto r = laufzeit::warten(mit_wert(&b));
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->wert(), std::string(200, 'x') + "!");
  EXPECT_NE(b.aufgabe, b.arbeit);

  laufzeit::warten(ohne_wert(&b));
  EXPECT_EQ(b.gesehen, std::string(200, 'y'));
}

}  // namespace
}  // namespace kelbo

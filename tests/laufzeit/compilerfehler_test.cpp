#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "laufzeit/laufzeit.hpp"

// The shapes that src/laufzeit/compilerfehler.hpp prescribes, with values that count their own
// copies: a capture destroyed twice leaves the count below zero (and the sanitizer build reports
// the double free); a mangled result differs from the one awaited.
namespace kelbo {
namespace {

struct Zaehler {
  int lebend = 0;
};

class Zeuge {
 public:
  Zeuge(Zaehler* z, std::string wert) : z_(z), wert_(std::move(wert)) { ++z_->lebend; }
  Zeuge(const Zeuge& o) : z_(o.z_), wert_(o.wert_) { ++z_->lebend; }
  Zeuge(Zeuge&& o) noexcept : z_(o.z_), wert_(std::move(o.wert_)) { ++z_->lebend; }
  Zeuge& operator=(const Zeuge&) = delete;
  ~Zeuge() { --z_->lebend; }
  const std::string& wert() const { return wert_; }

 private:
  Zaehler* z_;
  std::string wert_;
};

// Rule 1: the closure is named before the co_await and moved in.
laufzeit::Aufgabe<std::string> benannt(Zaehler* z, std::shared_ptr<int> geteilt) {
  Zeuge zeuge(z, "gelesen");
  auto arbeit = [zeuge, geteilt] { return zeuge.wert() + std::to_string(*geteilt); };
  auto e = co_await laufzeit::blockierend(std::move(arbeit));
  co_return e;
}

laufzeit::Aufgabe<std::string> lang(std::string s) { co_return s + std::string(40, '.'); }
laufzeit::Aufgabe<std::string> kurz(std::string s) { co_return s; }

// Rule 2: awaited in the branches of an if, never in a conditional expression.
laufzeit::Aufgabe<std::string> verzweigt(bool b, std::string s) {
  if (b) {
    auto e = co_await lang(std::move(s));
    co_return e;
  } else {
    auto e = co_await kurz(std::move(s));
    co_return e;
  }
}

TEST(Compilerfehler, BenannteClosureWirdGenauEinmalZerstoert) {
  for (int wert : {0, 7, 123456}) {
    Zaehler z;
    auto geteilt = std::make_shared<int>(wert);
    EXPECT_EQ(laufzeit::warten(benannt(&z, geteilt)), "gelesen" + std::to_string(wert));
    EXPECT_EQ(z.lebend, 0) << "copies of the capture left over (below zero: destroyed twice)";
    EXPECT_EQ(geteilt.use_count(), 1);
  }
}

TEST(Compilerfehler, AwaitInZweigenGibtDasErwarteteErgebnis) {
  struct Fall {
    bool lang;
    std::string ein, aus;
  };
  const Fall faelle[] = {
      {true, "a", "a" + std::string(40, '.')},
      {false, "a", "a"},
      {true, std::string(100, 'x'), std::string(100, 'x') + std::string(40, '.')},
      {false, std::string(100, 'x'), std::string(100, 'x')},
  };
  for (const auto& f : faelle) EXPECT_EQ(laufzeit::warten(verzweigt(f.lang, f.ein)), f.aus) << f.ein;
}

}  // namespace
}  // namespace kelbo

/*
 * Checks Absturzwache::neu_laden, which is given the time of each death and answers whether to
 * reload. For example, deaths at 0, 10000 and 59999 ms refuse the third reload, while 60000 ms for
 * the third still reloads, because the first death is then a full minute old. After one refusal,
 * every later death is refused, even an hour on.
 */
#include "rahmen/kern/absturzwache.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelbo::rahmen {
namespace {

using std::chrono::milliseconds;

TEST(Absturzwache, LaedtNeuBisDreiTodeInEinerMinute) {
  struct Fall {
    const char* name;
    std::vector<long> tode_ms;  // since an arbitrary start
    std::vector<bool> neu_laden;
  };
  const Fall faelle[] = {
      {"einer", {0}, {true}},
      {"zwei", {0, 10'000}, {true, true}},
      {"drei in einer Minute", {0, 10'000, 59'999}, {true, true, false}},
      {"der erste ist eine Minute alt", {0, 10'000, 60'000}, {true, true, true}},
      {"verteilt", {0, 30'000, 61'000, 95'000, 125'000}, {true, true, true, true, true}},
      {"dicht nach langer Ruhe", {0, 600'000, 600'001, 600'002}, {true, true, true, false}},
      {"aufgegeben bleibt aufgegeben", {0, 1, 2, 3'600'000}, {true, true, false, false}},
  };
  for (const auto& f : faelle) {
    Absturzwache w;
    // Time zero of the clock is the start; the offsets in each case are added to it.
    Absturzwache::Zeit anfang{};
    std::vector<bool> gesehen;
    for (long ms : f.tode_ms) gesehen.push_back(w.neu_laden(anfang + milliseconds(ms)));
    EXPECT_EQ(gesehen, f.neu_laden) << f.name;
  }
}

}  // namespace
}  // namespace kelbo::rahmen

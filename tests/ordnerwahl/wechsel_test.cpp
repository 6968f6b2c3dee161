/*
 * Tests vermerk_nr and anhaengen_begrenzt. A new note's number is the clock value when that is
 * above every stored number, else one more than the highest: clock 10 against 1011 gives 1012, and
 * an empty list with clock 0 gives 1. A full list of 12 drops its oldest note when one is
 * appended.
 */
#include "ordnerwahl/wechsel.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(Vermerke, NummerSteigtAuchBeiZurueckgestellterUhr) {
  std::vector<Vermerk> v(12);
  for (std::size_t i = 0; i < v.size(); ++i) v[i].nr = 1000 + i;
  EXPECT_EQ(vermerk_nr(v, 5000), 5000u);
  EXPECT_EQ(vermerk_nr(v, 10), 1012u);
  EXPECT_EQ(vermerk_nr({}, 0), 1u);
  Vermerk neu;
  neu.nr = 2000;
  anhaengen_begrenzt(v, neu, VERMERKE_HOECHSTENS);
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v.front().nr, 1001u);
  EXPECT_EQ(v.back().nr, 2000u);
}

}  // namespace
}  // namespace kelbo

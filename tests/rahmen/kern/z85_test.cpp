/*
 * Tests the Z85 encoder against known outputs and its rule that input length must be a multiple of
 * four. It also checks that keys from aufrufschluessel_erzeugen have the fixed length, use only
 * the Z85 alphabet and do not repeat across 200 draws.
 */
#include "rahmen/kern/z85.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelbo::rahmen {
namespace {

TEST(Z85, KodiertNachDerReferenz) {
  // The reference vector of the encoding's definition, and the extremes of one group.
  const std::uint8_t hallo[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Eight bytes make two groups of five characters each, and no input gives an empty string.
  EXPECT_EQ(z85(hallo), "HelloWorld");
  const std::uint8_t null[] = {0, 0, 0, 0};
  EXPECT_EQ(z85(null), "00000");
  const std::uint8_t voll[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85(voll), "%nSc0");
  EXPECT_EQ(z85({}), "");
}

TEST(Z85, SchluesselHat20ZeichenDesAlphabetsUndWiederholtSichNicht) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> gesehen;
  for (int i = 0; i < 200; ++i) {
    auto s = aufrufschluessel_erzeugen("");
    ASSERT_EQ(s.size(), SCHLUESSEL_LAENGE);
    EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos) << s;
    gesehen.insert(s);
  }
  // All 200 keys must be distinct.
  EXPECT_EQ(gesehen.size(), 200u);
}

TEST(Z85DeathTest, LaengeOhneViererGruppenIstEinProgrammfehler) {
  const std::uint8_t drei[] = {1, 2, 3};
  // A length not divisible by four aborts with a message containing "multiple of 4" instead of
  // returning.
  EXPECT_DEATH(z85(drei), "multiple of 4");
}

}  // namespace
}  // namespace kelbo::rahmen

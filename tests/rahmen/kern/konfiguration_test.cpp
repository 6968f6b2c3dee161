/*
 * Tests the semantic version parser on accepted and refused strings. A version is three numeric
 * parts without leading zeros, optionally followed by dot-separated prerelease identifiers after
 * '-' and build identifiers after '+', with nothing around it.
 */
#include "rahmen/kern/konfiguration.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(Semver, GueltigeVersionen) {
  struct Fall {
    const char* text;
    Semver v;
  };
  const Fall faelle[] = {
      {"0.1.5", {0, 1, 5, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"1.0.0-rc.1+bau.5.sha-1f", {1, 0, 0, "rc.1", "bau.5.sha-1f"}},
      {"1.0.0-0a", {1, 0, 0, "0a", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& f : faelle) {
    auto v = semver_lesen(f.text);
    ASSERT_TRUE(v.ok()) << f.text << ": " << v.fehler();
    EXPECT_EQ(*v, f.v) << f.text;
  }
}

TEST(Semver, UngueltigeVersionen) {
  // Refused: missing or extra parts, leading zeros in numeric parts or in a numeric prerelease
  // identifier, empty identifiers, characters other than ASCII letters, digits and hyphen,
  // whitespace, a prefix, a second '+', and non-numeric parts.
  for (const char* text : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                           "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b", "1.2.3 ", " 1.2.3", "v1.2.3",
                           "1.2.3-ä", "1.2.3+b_c", "-1.2.3", "1.2.3-a+b+c", "18446744073709551616.0.0", "a.b.c"}) {
    auto v = semver_lesen(text);
    EXPECT_FALSE(v.ok()) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace kelbo

#include "rahmen/kern/berechtigungen.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(Muster, GlobUeberBezeichnungen) {
  struct Fall {
    const char* muster;
    const char* text;
    bool passt;
  };
  const Fall faelle[] = {
      {"main", "main", true},      {"main", "mai", false},     {"main", "mainx", false},
      {"main", "", false},         {"*", "", true},            {"*", "beliebig", true},
      {"m*n", "main", true},       {"m*n", "mn", true},        {"m*n", "mainx", false},
      {"ma?n", "main", true},      {"ma?n", "man", false},     {"*a*a*", "banana", true},
      {"*a*a*", "bnn", false},     {"", "", true},
  };
  for (const auto& f : faelle) EXPECT_EQ(Muster(f.muster).passt(f.text), f.passt) << f.muster << " ~ " << f.text;
}

}  // namespace
}  // namespace kelbo

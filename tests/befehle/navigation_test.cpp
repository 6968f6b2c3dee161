/*
 * Checks that the command table's entry for extern_oeffnen is an immediate body that points
 * straight at befehl_extern_oeffnen.
 */
#include "befehle/navigation.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "befehle/befehle.hpp"

namespace kelbo {
namespace {

TEST(ExternOeffnen, IstDerSofortbefehlDerTabelle) {
  const Befehl* b = befehl_suchen("extern_oeffnen");
  ASSERT_NE(b, nullptr);
  auto* koerper = std::get_if<Sofortkoerper>(&b->koerper);
  ASSERT_NE(koerper, nullptr);
  EXPECT_EQ(*koerper, &befehl_extern_oeffnen);
}

}  // namespace
}  // namespace kelbo

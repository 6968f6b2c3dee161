#include "ordner/ordnername.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(Ordnername, Tabelle) {
  struct Fall {
    const char* eingabe;
    const char* ergebnis;  // nullptr: refused
  } faelle[] = {
      {"Uni", "Uni"},
      {"  Kurs\tA  ", "Kurs A"},
      {"a/b:c*d?e\"f<g>h|i\\j", "a-b-c-d-e-f-g-h-i-j"},
      {"...versteckt", "versteckt"},
      {"Ende. . .", "Ende"},
      {"...", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"CON", nullptr},
      {"con.txt", nullptr},
      {"Aux", nullptr},
      {"lpt1", nullptr},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"NUL .x", nullptr},
  };
  for (const auto& f : faelle) {
    auto r = ordnername_pruefen(f.eingabe);
    if (f.ergebnis) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << f.eingabe;
      EXPECT_EQ(std::get<std::string>(r), f.ergebnis) << f.eingabe;
    } else {
      ASSERT_TRUE(std::holds_alternative<Meldung>(r)) << f.eingabe;
      EXPECT_EQ(std::get<Meldung>(r).code, "name");
    }
  }
  // 80 characters are accepted and 81 are refused, so the limit is 80.
  EXPECT_TRUE(std::holds_alternative<std::string>(ordnername_pruefen(std::string(80, 'x'))));
  EXPECT_TRUE(std::holds_alternative<Meldung>(ordnername_pruefen(std::string(81, 'x'))));
}

}  // namespace
}  // namespace kelbo

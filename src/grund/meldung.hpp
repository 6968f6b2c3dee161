#pragma once
// A bilingual refusal {code, de, en}. Never stored; it travels inside command answers.
#include <initializer_list>
#include <string>
#include <string_view>

#include "grund/json.hpp"

namespace kelbo {

struct Meldung {
  std::string code;
  std::string de;
  std::string en;
  bool operator==(const Meldung&) const = default;
};

Meldung meldung_neu(std::string code, std::string de, std::string en);

// {code, de, en}
JsonGeordnet meldung_json(const Meldung& m);

// Fills each "{}" of a text, in order, with the given values.
std::string einsetzen(std::string_view muster, std::initializer_list<std::string_view> werte);

}  // namespace kelbo

/*
 * Builds bilingual refusals and their JSON form with members ordered code, de, en, and fills "{}"
 * in message patterns.
 */
#include "grund/meldung.hpp"

namespace kelbo {

Meldung meldung_neu(std::string code, std::string de, std::string en) {
  return Meldung{std::move(code), std::move(de), std::move(en)};
}

JsonGeordnet meldung_json(const Meldung& m) {
  JsonGeordnet j = JsonGeordnet::object();
  j["code"] = m.code;
  j["de"] = m.de;
  j["en"] = m.en;
  return j;
}

std::string einsetzen(std::string_view muster, std::initializer_list<std::string_view> werte) {
  std::string aus;
  auto it = werte.begin();
  for (std::size_t i = 0; i < muster.size(); ++i) {
    // A "{}" beyond the last value stays literal and extra values are dropped: "a {} b {}" with
    // only "x" gives "a x b {}".
    if (muster[i] == '{' && i + 1 < muster.size() && muster[i + 1] == '}' && it != werte.end()) {
      aus += *it++;
      ++i;
    } else {
      aus += muster[i];
    }
  }
  return aus;
}

}  // namespace kelbo

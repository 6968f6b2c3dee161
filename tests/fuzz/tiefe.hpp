#pragma once
// How many arrays and objects lie inside one another in a value, counted without recursion.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelbo::fuzz {

template <class J>
std::size_t tiefe(const J& wert) {
  std::size_t groesste = 0;
  std::vector<std::pair<const J*, std::size_t>> offen{{&wert, 1}};
  while (!offen.empty()) {
    auto [w, t] = offen.back();
    offen.pop_back();
    if (!w->is_structured()) continue;
    groesste = std::max(groesste, t);
    for (const auto& kind : *w) offen.push_back({&kind, t + 1});
  }
  return groesste;
}

}  // namespace kelbo::fuzz

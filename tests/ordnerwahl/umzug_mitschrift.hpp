#pragma once
// Records the move's progress events and can act on each one (to cancel or to change the source
// at a chosen moment).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rahmen/kern/dienste.hpp"

namespace kelbo::test {

struct Mitschrift : Ereignisse {
  std::mutex m;
  std::vector<Json> umzug;
  std::function<void(const Json&)> bei_umzug;
  void senden(const std::string& name, const Json& j) override {
    std::lock_guard g(m);
    if (name != "kelbo-ordner-umzug") return;
    umzug.push_back(j);
    if (bei_umzug) bei_umzug(j);
  }
};

}  // namespace kelbo::test

#pragma once
// A second path to a folder: a bind mount (needs root), removed again with the object.
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace kelbo::test {

struct Bindung {
  std::string punkt;
  bool da = false;
  Bindung(const std::string& quelle, std::string p) : punkt(std::move(p)) {
    std::filesystem::create_directories(punkt);
    da = ::mount(quelle.c_str(), punkt.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~Bindung() {
    if (da) ::umount2(punkt.c_str(), MNT_DETACH);
  }
  Bindung(const Bindung&) = delete;
  Bindung& operator=(const Bindung&) = delete;
};

}  // namespace kelbo::test

#pragma once
// The kernel's limit of queued change events per notification, read when a notification is set
// up. It is one value for the whole machine, in every namespace, so a test only reads it and
// overruns the limit in force: the notification's thread is held while a burst larger than the
// limit is made.
#include <algorithm>
#include <cstddef>
#include <fstream>

namespace kelbo::test {

class Warteschlangengrenze {
 public:
  static constexpr const char* DATEI = "/proc/sys/fs/inotify/max_queued_events";

  Warteschlangengrenze() : grenze_(lesen()) {}

  bool brauchbar() const { return grenze_ > 0 && grenze_ <= 50000; }

  // Files to write, two changes each, well beyond the limit; asked once the notification is set
  // up. Another process may lower the limit for a moment, and a value read then is too small, so
  // the larger of this reading and the one before the notification counts.
  std::size_t schwall() const { return std::max(grenze_, lesen()) + 100; }

 private:
  static std::size_t lesen() {
    std::size_t n = 0;
    std::ifstream(DATEI) >> n;
    return n;
  }

  std::size_t grenze_;
};

}  // namespace kelbo::test

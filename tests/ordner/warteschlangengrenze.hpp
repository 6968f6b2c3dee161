#pragma once
// The kernel's limit of queued change events per notification, read when a notification is set
// up. Where it may be written (as root) it is lowered for the moment a test sets one up and
// restored at once, so that a small burst overruns it; elsewhere the burst must exceed it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace kelbo::test {

class Warteschlangengrenze {
 public:
  static constexpr const char* DATEI = "/proc/sys/fs/inotify/max_queued_events";
  static constexpr std::size_t KLEIN = 64;

  // Test processes that run side by side take turns, so that none reads another's lowered value
  // as the one to restore.
  Warteschlangengrenze() : sperre_(::open("/tmp/kelbo-test-inotify-grenze.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (sperre_ >= 0) ::flock(sperre_, LOCK_EX);
    std::ifstream ein(DATEI);
    ein >> alt_;
    beschreibbar_ = alt_ > 0 && setzen(alt_);
  }

  ~Warteschlangengrenze() {
    if (sperre_ >= 0) ::close(sperre_);
  }
  Warteschlangengrenze(const Warteschlangengrenze&) = delete;
  Warteschlangengrenze& operator=(const Warteschlangengrenze&) = delete;

  bool brauchbar() const { return beschreibbar_ || (alt_ > 0 && alt_ <= 50000); }

  // Files to write, two changes each, well beyond the limit in force.
  std::size_t schwall() const { return beschreibbar_ ? 20 * KLEIN : alt_ + 100; }

  class Gesenkt {
   public:
    explicit Gesenkt(const Warteschlangengrenze* g) : g_(g) {
      if (g_->beschreibbar_) setzen(KLEIN);
    }
    ~Gesenkt() {
      if (g_->beschreibbar_) setzen(g_->alt_);
    }
    Gesenkt(const Gesenkt&) = delete;
    Gesenkt& operator=(const Gesenkt&) = delete;

   private:
    const Warteschlangengrenze* g_;
  };
  [[nodiscard]] Gesenkt senken() const { return Gesenkt(this); }

 private:
  static bool setzen(std::size_t wert) {
    std::ofstream aus(DATEI);
    aus << wert << '\n';
    aus.flush();
    return static_cast<bool>(aus);
  }

  int sperre_;
  std::size_t alt_ = 0;
  bool beschreibbar_ = false;
};

}  // namespace kelbo::test

#pragma once
// An owned file descriptor: closed when it goes out of scope.
#include <unistd.h>

#include <utility>

namespace kelbo {

class Deskriptor {
 public:
  Deskriptor() = default;
  explicit Deskriptor(int fd) : fd_(fd) {}
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  Deskriptor(Deskriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Deskriptor& operator=(Deskriptor&& o) noexcept {
    if (this != &o) {
      schliessen();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Deskriptor() { schliessen(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int loslassen() { return std::exchange(fd_, -1); }
  void schliessen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace kelbo

#pragma once
// Owned file descriptors and directory streams: closed when they go out of scope.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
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
  // What close() gave, with its errno; 0 where nothing was open.
  int schliessen() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// An owned directory stream. `naechster` gives the entries other than "." and ".."; where it
// gives none, `fehler` tells a listing that broke off (a disk answering EIO) from a complete
// one, and after a failed open it holds the open's error.
class Verzeichnis {
 public:
  Verzeichnis() = default;
  static Verzeichnis oeffnen(const char* pfad) {
    Verzeichnis v;
    v.d_ = ::opendir(pfad);
    if (!v.d_) v.fehler_ = errno;
    return v;
  }
  // The stream takes the descriptor over; one that cannot be listed is closed.
  explicit Verzeichnis(Deskriptor fd) {
    if (!fd) {
      fehler_ = EBADF;
      return;
    }
    d_ = ::fdopendir(fd.get());
    if (d_)
      fd.loslassen();
    else
      fehler_ = errno;
  }
  Verzeichnis(const Verzeichnis&) = delete;
  Verzeichnis& operator=(const Verzeichnis&) = delete;
  Verzeichnis(Verzeichnis&& o) noexcept : d_(std::exchange(o.d_, nullptr)), fehler_(o.fehler_) {}
  Verzeichnis& operator=(Verzeichnis&& o) noexcept {
    if (this != &o) {
      schliessen();
      d_ = std::exchange(o.d_, nullptr);
      fehler_ = o.fehler_;
    }
    return *this;
  }
  ~Verzeichnis() { schliessen(); }

  explicit operator bool() const { return d_ != nullptr; }
  int fd() const { return ::dirfd(d_); }
  int fehler() const { return fehler_; }

  const dirent* naechster() {
    if (!d_) return nullptr;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d_);
      if (!e) {
        fehler_ = errno;
        return nullptr;
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return e;
    }
  }

  void schliessen() {
    if (d_) ::closedir(d_);
    d_ = nullptr;
  }

 private:
  DIR* d_ = nullptr;
  int fehler_ = 0;
};

}  // namespace kelbo

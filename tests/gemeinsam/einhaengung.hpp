#pragma once
// Real mounts for the tests (they need root): a fresh tmpfs, or another folder bound over a
// folder; unmounted when the object goes, also when the test failed before.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace kelbo::test {

class Einhaengung {
 public:
  // A tmpfs on `punkt`.
  explicit Einhaengung(std::string punkt) : punkt_(std::move(punkt)) {
    ok_ = ::mount("kelbo-test", punkt_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
  }
  // The folder `quelle` bound over `punkt`.
  Einhaengung(const std::string& quelle, std::string punkt) : punkt_(std::move(punkt)) {
    ok_ = ::mount(quelle.c_str(), punkt_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~Einhaengung() {
    if (ok_) ::umount2(punkt_.c_str(), MNT_DETACH);
  }
  Einhaengung(const Einhaengung&) = delete;
  Einhaengung& operator=(const Einhaengung&) = delete;

  bool ok() const { return ok_; }
  const std::string& punkt() const { return punkt_; }

 private:
  std::string punkt_;
  bool ok_ = false;
};

// Sets or clears the immutable flag of a file or folder: nothing is created in, removed from or
// renamed out of such a folder, not even by root (EPERM).
inline bool unveraenderlich(const std::string& pfad, bool an) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = an ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kelbo::test

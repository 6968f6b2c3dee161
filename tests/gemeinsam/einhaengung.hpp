#pragma once
// Real mounts for the tests (they need root): a fresh tmpfs, or another folder bound over a
// folder; unmounted when the object goes, also when the test failed before, and also when the
// code under test carried the mount elsewhere (it is found again by its mount id).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace kelbo::test {

class Einhaengung {
 public:
  // A tmpfs on `punkt`.
  explicit Einhaengung(std::string punkt) : punkt_(std::move(punkt)) {
    ok_ = ::mount("kelbo-test", punkt_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
    merken();
  }
  // The folder `quelle` bound over `punkt`.
  Einhaengung(const std::string& quelle, std::string punkt) : punkt_(std::move(punkt)) {
    ok_ = ::mount(quelle.c_str(), punkt_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    merken();
  }
  ~Einhaengung() {
    if (!ok_) return;
    const std::string jetzt = wo_jetzt();
    ::umount2((jetzt.empty() ? punkt_ : jetzt).c_str(), MNT_DETACH);
  }
  Einhaengung(const Einhaengung&) = delete;
  Einhaengung& operator=(const Einhaengung&) = delete;

  bool ok() const { return ok_; }
  const std::string& punkt() const { return punkt_; }

 private:
  void merken() {
    struct statx sx;
    if (ok_ && ::statx(AT_FDCWD, punkt_.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
      id_ = sx.stx_mnt_id;
  }
  // The mount point of this mount now, from the fifth field of its line in mountinfo (octal
  // escapes decoded); empty when it is not found.
  std::string wo_jetzt() const {
    std::ifstream ein("/proc/self/mountinfo");
    std::string zeile;
    while (id_ != 0 && std::getline(ein, zeile)) {
      std::istringstream felder(zeile);
      std::uint64_t id = 0;
      std::string eltern, geraet, wurzel, punkt;
      if (!(felder >> id >> eltern >> geraet >> wurzel >> punkt) || id != id_) continue;
      std::string klar;
      for (std::size_t i = 0; i < punkt.size(); ++i) {
        if (punkt[i] == '\\' && i + 3 < punkt.size()) {
          klar += static_cast<char>((punkt[i + 1] - '0') * 64 + (punkt[i + 2] - '0') * 8 + (punkt[i + 3] - '0'));
          i += 3;
        } else {
          klar += punkt[i];
        }
      }
      return klar;
    }
    return {};
  }

  std::string punkt_;
  bool ok_ = false;
  std::uint64_t id_ = 0;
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

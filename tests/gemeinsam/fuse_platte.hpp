#pragma once
// A FUSE file system over a fresh folder whose rename takes no flags (and, when asked, that
// refuses hard links, or fails and stalls the calls that its rules name):
// tests/werkzeug/fuse_ohne_flags.py, mounted for the test's lifetime.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelbo::test {

class FusePlatte {
 public:
  // regeln_direct_io: also without the page cache, so that a short write reaches the caller.
  enum class Mit { keinen_regeln, regeln, regeln_direct_io };

  explicit FusePlatte(bool ohne_link, Mit mit = Mit::keinen_regeln) {
    std::string muster = (std::filesystem::temp_directory_path() / "kelbo-fuse-XXXXXX").string();
    if (!::mkdtemp(muster.data())) std::abort();
    basis_ = muster;
    std::filesystem::create_directory(basis_ + "/unten");
    std::filesystem::create_directory(basis_ + "/punkt");
    punkt_ = basis_ + "/punkt";
    regeldatei_ = basis_ + "/regeln.json";
    if (mit != Mit::keinen_regeln) regeln("[]");
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) std::abort();
    kind_ = ::fork();
    if (kind_ == 0) {
      ::close(rohr[0]);
      ::fcntl(rohr[1], F_SETFD, 0);
      const std::string fd = std::to_string(rohr[1]);
      const std::string unten = basis_ + "/unten";
      const char* link = ohne_link ? "--ohne-link" : "--mit-link";
      ::execl("/usr/bin/python3", "python3", KELBO_FUSE_HELFER, unten.c_str(), punkt_.c_str(), fd.c_str(), link,
              mit == Mit::keinen_regeln ? nullptr : "--regeln", regeldatei_.c_str(),
              mit == Mit::regeln_direct_io ? "--direct-io" : nullptr, nullptr);
      ::_exit(127);
    }
    ::close(rohr[1]);
    char bereit = 0;
    // The helper writes once the mount serves; it wrote nothing when it ended first.
    while (::read(rohr[0], &bereit, 1) < 0 && errno == EINTR) {
    }
    ::close(rohr[0]);
    eingehaengt_ = bereit == '1';
  }
  ~FusePlatte() {
    if (eingehaengt_) ::umount2(punkt_.c_str(), MNT_DETACH);
    if (kind_ > 0) {
      ::kill(kind_, SIGTERM);
      ::waitpid(kind_, nullptr, 0);
    }
    std::error_code f;
    std::filesystem::remove_all(basis_, f);
  }
  FusePlatte(const FusePlatte&) = delete;
  FusePlatte& operator=(const FusePlatte&) = delete;

  // False when the file system could not be mounted (it needs /dev/fuse and root).
  bool eingehaengt() const { return eingehaengt_; }
  const std::string& pfad() const { return punkt_; }
  std::string operator/(const std::string& rel) const { return punkt_ + "/" + rel; }
  // The rules the mount follows from its next call on (a JSON list, see the helper's doc). The
  // file is replaced whole, so the helper never reads half of it.
  void regeln(const std::string& json) const {
    const std::string neu = regeldatei_ + ".neu";
    std::ofstream(neu) << json;
    std::filesystem::rename(neu, regeldatei_);
  }
  // How many calls a rule with "halten" holds right now.
  int gehalten() const {
    int n = 0;
    std::ifstream(regeldatei_ + ".gehalten") >> n;
    return n;
  }

 private:
  std::string basis_, punkt_, regeldatei_;
  pid_t kind_ = -1;
  bool eingehaengt_ = false;
};

}  // namespace kelbo::test

/*
 * Makes a fresh folder under the system temporary directory, points HOME at it and unsets the
 * three XDG variables, so that anything derived from those variables lands inside it. The
 * destructor removes the whole tree again. The helpers take paths relative to that folder and
 * build them by plain text joining with "/".
 */
#pragma once
// A temporary home folder: HOME and XDG_CONFIG_HOME point into it for the test's lifetime, and
// the application's directories are worked out from it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "grund/verzeichnisse.hpp"

namespace kelbo::test {

class Testheim {
 public:
  Testheim() {
    // mkdtemp needs the name to end in the six X characters and replaces them in place, which is
    // why the pattern is a mutable std::string.
    std::string muster = (std::filesystem::temp_directory_path() / "kelbo-heim-XXXXXX").string();
    // Without a folder of its own the test would write into the real home, so it stops at once.
    if (!::mkdtemp(muster.data())) std::abort();
    pfad_ = muster;
    ::setenv("HOME", pfad_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Testheim() {
    std::error_code f;
    std::filesystem::remove_all(pfad_, f);
  }
  // A copy would remove the same folder a second time when it is destroyed.
  Testheim(const Testheim&) = delete;
  Testheim& operator=(const Testheim&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }
  Verzeichnisse verzeichnisse() const { return verzeichnisse_ermitteln(); }

  // Creates the missing parent folders first, so a single call can write a file deep inside the
  // home.
  void schreiben(const std::string& rel, const std::string& inhalt) const {
    auto p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // The temporary stream is flushed and closed at the end of the statement; trunc replaces any
    // earlier content.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << inhalt;
  }
  std::string lesen(const std::string& rel) const {
    std::ifstream ein(*this / rel, std::ios::binary);
    std::stringstream s;
    // For a missing file the stream never opens and nothing is copied, so the answer is an empty
    // text.
    s << ein.rdbuf();
    return s.str();
  }
  void ordner(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  bool da(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as present.
    return ::lstat((*this / rel).c_str(), &st) == 0;
  }
  // The user-dirs file with one DOCUMENTS line.
  void dokumente(const std::string& zeile) const { schreiben(".config/user-dirs.dirs", zeile + "\n"); }

 private:
  std::string pfad_;
};

}  // namespace kelbo::test

/*
 * Creates a unique folder from a mkdtemp pattern, hands out paths inside it, writes files and
 * folders there, and deletes the whole tree on destruction. Copying is deleted, so only one object
 * removes it.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its content at the end.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelbo::test {

class Testordner {
 public:
  Testordner() {
    std::string muster = (std::filesystem::temp_directory_path() / "kelbo-ordner-XXXXXX").string();
    if (!mkdtemp(muster.data())) std::abort();
    pfad_ = muster;
  }
  ~Testordner() {
    std::error_code f;
    std::filesystem::remove_all(pfad_, f);
  }
  Testordner(const Testordner&) = delete;
  Testordner& operator=(const Testordner&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }

  void schreiben(const std::string& rel, const std::string& inhalt = "x") const {
    // Append mode, so writing the same file twice adds to it; missing parent folders are not made.
    std::ofstream(*this / rel, std::ios::binary | std::ios::app) << inhalt;
  }
  void ordner(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }

 private:
  std::string pfad_;
};

}  // namespace kelbo::test

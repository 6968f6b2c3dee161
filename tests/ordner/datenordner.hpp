/*
 * Sets up the data folder that the file-command tests act on, with string-based helpers around it.
 * The constructor makes "daten" in a Testheim, keeps its canonical path in wurzel and writes the
 * marker file. Every relative helper joins its argument onto wurzel with a plain "/", and korb
 * joins onto the home's trash. Paths stay strings throughout, so tests can compare them directly
 * with the paths the code under test reports.
 */
#pragma once
// A data folder for the file commands: "daten" (canonical, with its marker) inside a temporary
// home whose trash is the home trash.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gemeinsam/testheim.hpp"
#include "ordner/pfad.hpp"
#include "testordner.hpp"

namespace kelbo::test {

class Datenordner {
 public:
  Datenordner() {
    heim.ordner("daten");
    // Canonical so that paths built from wurzel match the resolved paths the code under test
    // records, such as the Path line of a trash information file.
    wurzel = std::filesystem::canonical(heim / "daten").string();
    schreiben(".kelbo-ordner.json", "{}");
  }

  // Plain concatenation with no normalising: d / "" ends in "/", and "a/../b" stays as written.
  std::string operator/(const std::string& rel) const { return wurzel + "/" + rel; }
  std::string korb(const std::string& rel) const { return heim / (".local/share/Trash/" + rel); }

  void schreiben(const std::string& rel, const std::string& inhalt = "x") const {
    std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
    std::ofstream(*this / rel, std::ios::binary | std::ios::trunc) << inhalt;
  }
  static std::string inhalt(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  std::string lesen(const std::string& rel) const { return inhalt(*this / rel); }
  void ordner(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  void link(const std::string& rel, const std::string& ziel) const {
    std::filesystem::create_symlink(ziel, *this / rel);
  }
  // lstat, not stat: a symbolic link counts as present even when its target is missing, and it is
  // never followed.
  static bool da(const std::string& pfad) {
    struct stat st;
    return ::lstat(pfad.c_str(), &st) == 0;
  }
  bool da_rel(const std::string& rel) const { return da(*this / rel); }
  Wurzel offen() const { return std::move(Wurzel::oeffnen(wurzel).wert()); }

  // Declared before wurzel, so it is built first; the constructor body needs it.
  Testheim heim;
  std::string wurzel;
};

}  // namespace kelbo::test

#pragma once
// What both folder-move benchmarks measure alike: our verified move and a shell peer, each timed
// from its start to its end, with the source read into the page cache first.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ordnerwahl/umzug.hpp"
#include "rahmen/kern/dienste.hpp"

namespace umzug_messen {

using Uhr = std::chrono::steady_clock;

struct Stumm : kelbo::Ereignisse {
  void senden(const std::string&, const kelbo::Json&) override {}
};

inline double sekunden_seit(Uhr::time_point start) {
  return std::chrono::duration<double>(Uhr::now() - start).count();
}

// Every file of the tree read once, into the page cache.
inline void einlesen(const std::string& wurzel) {
  std::vector<char> puffer(1 << 20);
  for (const auto& e : std::filesystem::recursive_directory_iterator(wurzel)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    while (::read(fd, puffer.data(), puffer.size()) > 0) {
    }
    ::close(fd);
  }
}

// The peer: a shell command that must succeed.
inline double befehl_messen(const std::string& befehl) {
  auto start = Uhr::now();
  if (std::system(befehl.c_str()) != 0) {
    std::fprintf(stderr, "cp -a + sync + diff -rq failed\n");
    std::exit(1);
  }
  return sekunden_seit(start);
}

// Ours: the verified move into a fresh folder, which must copy something.
inline double umzug_messen(const std::string& quelle, const std::string& ziel) {
  std::filesystem::create_directories(ziel);
  std::atomic<bool> abbrechen{false};
  Stumm ereignisse;
  auto start = Uhr::now();
  auto r = kelbo::umzug_arbeiter(abbrechen, ereignisse, quelle, ziel);
  double s = sekunden_seit(start);
  if (!r || r->kopiert == 0) {
    std::fprintf(stderr, "move failed: %s\n", r ? "nothing copied" : r.fehler().c_str());
    std::exit(1);
  }
  return s;
}

}  // namespace umzug_messen

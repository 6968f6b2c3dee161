// The verified folder move of 20,000 small files (200 B to 4 KiB in 100 course folders) against
// `cp -a`, one `sync` and `diff -rq` of the two trees, on the same disk in the same run, with the
// source in the page cache. Here the syncs before each rename cost more than the bytes. Ours and
// the peer take turns, round by round; prints the medians and the table row (ours / peer).
//
// KELBO_BENCH_UMZUG_KLEIN scales the number of files, for a quicker look (default 20000).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "umzug_messen.hpp"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::uint64_t baum(const std::string& wurzel, int dateien) {
  std::mt19937_64 rng(23);
  std::string inhalt;
  std::uint64_t summe = 0;
  for (int i = 0; i < 100; ++i) fs::create_directories(wurzel + "/Kurs " + std::to_string(i) + "/Notizen");
  for (int i = 0; i < dateien; ++i) {
    const std::string pfad = wurzel + "/Kurs " + std::to_string(i % 100) + "/Notizen/notiz " + std::to_string(i) + ".md";
    inhalt.resize(200 + rng() % (4096 - 200 + 1));
    for (auto& c : inhalt) c = static_cast<char>('a' + rng() % 26);
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, inhalt.data(), inhalt.size()) != static_cast<ssize_t>(inhalt.size())) {
      std::perror(pfad.c_str());
      std::exit(1);
    }
    ::close(fd);
    summe += inhalt.size();
  }
  return summe;
}

double peer(const std::string& quelle, const std::string& ziel) {
  std::string befehl = "cp -a '" + quelle + "' '" + ziel + "' && sync && diff -rq '" + quelle + "' '" + ziel + "' >/dev/null";
  return umzug_messen::befehl_messen(befehl);
}

}  // namespace

int main() {
  int dateien = 20000;
  if (const char* e = std::getenv("KELBO_BENCH_UMZUG_KLEIN")) dateien = std::max(100, std::atoi(e));
  std::string muster = (fs::temp_directory_path() / "kelbo-bench-klein-XXXXXX").string();
  if (!::mkdtemp(muster.data())) return 1;
  const std::string ort = muster, quelle = ort + "/Kelbo";
  const std::uint64_t bytes = baum(quelle, dateien);
  ::sync();
  // Each side starts from the same state: a fresh target, nothing dirty, the source in the page
  // cache. The targets are removed only at the end: inodes freed just before would make the file
  // system search longer for new ones, on either side.
  auto vorbereiten = [&] {
    ::sync();
    umzug_messen::einlesen(quelle);
  };
  std::vector<double> p, u;
  for (int runde = 0; runde < 3; ++runde) {
    vorbereiten();
    p.push_back(peer(quelle, ort + "/Kopie " + std::to_string(runde)));
    vorbereiten();
    u.push_back(umzug_messen::umzug_messen(quelle, ort + "/Neu " + std::to_string(runde)));
  }
  fs::remove_all(ort);
  const double mp = median(p), mu = median(u);
  std::printf("umzug klein: %d files, %.1f MiB: cp -a + sync + diff -rq %.2f s, verified move %.2f s, %.2fx (goal <= 1.5x)\n",
              dateien, static_cast<double>(bytes) / (1024.0 * 1024), mp, mu, mu / mp);
  std::printf("@@ folder move, %d small files, verified / cp -a + sync + diff -rq | %.6g | %.6g | s | <= 1.5x\n", dateien,
              mu, mp);
  return 0;
}

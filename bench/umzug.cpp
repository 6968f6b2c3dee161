// The verified folder move of a 2 GiB tree (10,000 small files, a few hundred large ones)
// against `cp -a`, `sync` of every copied file and `diff -rq` of the two trees, measured in the
// same run on the same disk: warm page cache, and cold too when this process may drop the caches.
// The move makes each copy durable (fsync) before it compares it, so the peer's time ends only
// once its copies are on disk too; its check is one process for the whole tree, as the move is,
// not one process start per file. Prints the throughput ratio (peer time / our time; goal >= 0.8x).
//
// KELBO_BENCH_UMZUG_MIB scales the tree, size and file counts, for a quicker look (default 2048).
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

int KLEINE = 10000;
int GROSSE = 300;

void datei(const std::string& pfad, std::uint64_t groesse, std::mt19937_64& rng, std::vector<std::uint64_t>& block) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(pfad.c_str());
    std::exit(1);
  }
  while (groesse > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(groesse, block.size() * 8));
    for (std::size_t i = 0; i < (n + 7) / 8; ++i) block[i] = rng();
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::exit(1);
    groesse -= n;
  }
  ::close(fd);
}

// Small files of 1 to 31 KiB in 100 course folders, large ones fill the rest.
std::uint64_t baum(const std::string& wurzel, std::uint64_t gesamt) {
  std::mt19937_64 rng(11);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t summe = 0;
  for (int i = 0; i < KLEINE; ++i) {
    std::string ordner = wurzel + "/Kurs " + std::to_string(i % 100) + "/Notizen";
    fs::create_directories(ordner);
    std::uint64_t n = 1024 + rng() % (30 * 1024);
    datei(ordner + "/notiz " + std::to_string(i) + ".md", n, rng, block);
    summe += n;
  }
  const std::uint64_t rest = gesamt > summe ? gesamt - summe : 0;
  for (int i = 0; i < GROSSE; ++i) {
    std::string ordner = wurzel + "/Kurs " + std::to_string(i % 100) + "/Aufnahmen";
    fs::create_directories(ordner);
    std::uint64_t n = rest / GROSSE;
    datei(ordner + "/vorlesung " + std::to_string(i) + ".webm", n, rng, block);
    summe += n;
  }
  return summe;
}

bool caches_leeren() {
  ::sync();
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return ok;
}

double peer(const std::string& quelle, const std::string& ziel) {
  std::string befehl = "cp -a '" + quelle + "' '" + ziel + "' && find '" + ziel +
                       "' -type f -exec sync -- {} + && diff -rq '" + quelle + "' '" + ziel + "' >/dev/null";
  return umzug_messen::befehl_messen(befehl);
}

void aufraeumen(const std::string& a, const std::string& b) {
  fs::remove_all(a);
  fs::remove_all(b);
  ::sync();
}

}  // namespace

int main() {
  std::uint64_t mib = 2048;
  if (const char* e = std::getenv("KELBO_BENCH_UMZUG_MIB")) mib = std::max<std::uint64_t>(16, std::strtoull(e, nullptr, 10));
  KLEINE = static_cast<int>(std::max<std::uint64_t>(100, KLEINE * mib / 2048));
  GROSSE = static_cast<int>(std::max<std::uint64_t>(3, GROSSE * mib / 2048));
  std::string muster = (fs::temp_directory_path() / "kelbo-bench-umzug-XXXXXX").string();
  if (!::mkdtemp(muster.data())) return 1;
  const std::string ort = muster, quelle = ort + "/Kelbo", ziel_peer = ort + "/Kopie", ziel = ort + "/Neu";
  const std::uint64_t bytes = baum(quelle, mib * 1024 * 1024);
  ::sync();
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);

  struct Lauf {
    const char* name;
    bool kalt;
  };
  const bool kalt_moeglich = caches_leeren();
  for (Lauf lauf : {Lauf{"warm", false}, Lauf{"cold", true}}) {
    if (lauf.kalt && !kalt_moeglich) {
      std::printf("umzug: cold run skipped (the page cache cannot be dropped here)\n");
      continue;
    }
    // Each side starts from the same state: no target, nothing dirty, the source in the page
    // cache (warm) or not at all (cold).
    auto vorbereiten = [&] {
      aufraeumen(ziel_peer, ziel);
      if (lauf.kalt)
        caches_leeren();
      else
        umzug_messen::einlesen(quelle);
    };
    vorbereiten();
    const double p = peer(quelle, ziel_peer);
    vorbereiten();
    const double u = umzug_messen::umzug_messen(quelle, ziel);
    aufraeumen(ziel_peer, ziel);
    std::printf("umzug %s: %.2f GiB, %d small + %d large files: cp -a + sync + diff -rq %.1f s (%.0f MiB/s), verified "
                "move %.1f s (%.0f MiB/s), ratio %.2fx (goal >= 0.8x)\n",
                lauf.name, gib, KLEINE, GROSSE, p, gib * 1024 / p, u, gib * 1024 / u, p / u);
    std::printf("@@ folder move %s, %.2f GiB, verified / cp -a + sync + diff -rq | %.6g | %.6g | s | <= 1.25x\n",
                lauf.name, gib, u, p);
    std::fflush(stdout);
  }
  fs::remove_all(ort);
  return 0;
}

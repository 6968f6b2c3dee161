// Recursive watch set-up on a tree of 10,000 folders: our notification against inotifywait -r
// setting up the same tree, measured in the same run, in turns. The peer is a process of its own:
// its start, loading and first report are not watching work, so each side's figure is its time on
// the tree less its time on one empty folder, measured alike. Prints the ratio (ours / peer).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ordner/inotify.hpp"

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;
constexpr int BREITE = 100;  // 100 folders with 99 below each: 10,000 folders with the top ones
constexpr int RUNDEN = 7;

double median(std::vector<double> w) {
  std::sort(w.begin(), w.end());
  return w[w.size() / 2];
}

double unsere(const std::string& wurzel) {
  auto start = Uhr::now();
  auto w = kelbo::Dateiwache::starten(wurzel, [](kelbo::Aenderung) {});
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  if (!w) {
    std::fprintf(stderr, "%s\n", w.fehler().c_str());
    std::exit(1);
  }
  return ms;
}

// Until inotifywait reports that its watches stand.
double vergleich(const std::string& wurzel) {
  int rohr[2];
  if (pipe(rohr) != 0) std::exit(1);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[1], 2);
  posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  std::string prog = "inotifywait";
  std::vector<char*> argv{prog.data(), const_cast<char*>("-r"), const_cast<char*>("-m"),
                          const_cast<char*>(wurzel.c_str()), nullptr};
  pid_t pid;
  auto start = Uhr::now();
  if (posix_spawnp(&pid, "inotifywait", &aktionen, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "inotifywait is missing (Debian package inotify-tools)\n");
    std::exit(1);
  }
  close(rohr[1]);
  std::string gelesen;
  char puffer[512];
  while (gelesen.find("Watches established") == std::string::npos) {
    ssize_t n = read(rohr[0], puffer, sizeof puffer);
    if (n <= 0) break;
    gelesen.append(puffer, static_cast<std::size_t>(n));
  }
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(rohr[0]);
  posix_spawn_file_actions_destroy(&aktionen);
  return ms;
}

}  // namespace

int main() {
  std::string muster = (std::filesystem::temp_directory_path() / "kelbo-bench-XXXXXX").string();
  if (!mkdtemp(muster.data())) return 1;
  const std::string wurzel = muster;
  std::string leer = (std::filesystem::temp_directory_path() / "kelbo-bench-leer-XXXXXX").string();
  if (!mkdtemp(leer.data())) return 1;
  int ordner = 0;
  for (int i = 0; i < BREITE; ++i) {
    auto oben = std::filesystem::path(wurzel) / ("k" + std::to_string(i));
    std::filesystem::create_directory(oben);
    ++ordner;
    for (int j = 0; j + 1 < BREITE; ++j, ++ordner) std::filesystem::create_directory(oben / ("u" + std::to_string(j)));
  }
  std::vector<double> wir, sie, wir_leer, sie_leer, wir_netto, sie_netto;
  unsere(wurzel);
  vergleich(wurzel);
  for (int r = 0; r < RUNDEN; ++r) {
    wir.push_back(unsere(wurzel));
    wir_leer.push_back(unsere(leer));
    sie.push_back(vergleich(wurzel));
    sie_leer.push_back(vergleich(leer));
    wir_netto.push_back(wir.back() - wir_leer.back());
    sie_netto.push_back(sie.back() - sie_leer.back());
  }
  std::filesystem::remove_all(wurzel);
  std::filesystem::remove_all(leer);
  const double a = median(wir_netto), b = median(sie_netto);
  std::printf("watch set-up, %d folders less one empty folder: ours %.1f ms (%.1f - %.2f), inotifywait -r %.1f ms "
              "(%.1f - %.1f), ratio %.2f\n",
              ordner, a, median(wir), median(wir_leer), b, median(sie), median(sie_leer), a / b);
  std::printf("@@ watch set-up, %d folders / inotifywait -r | %.6g | %.6g | ms | -\n", ordner, a, b);
  return 0;
}

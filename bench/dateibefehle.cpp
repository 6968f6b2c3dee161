// The file commands against the plain work on the same bytes, measured in the same run:
// ordner_lesen / ordner_schreiben of 1 MiB and 64 MiB against read(2) / write(2) with a rename
// (the gates, descriptors and temporary file are the difference); ordner_readdir of a folder of
// 10,000 entries against a plain readdir() + fstatat() loop over it. (Concurrent calls are
// measured through the page, by bench.py.) Ours and the peer take turns round by round, so that
// load on the machine hits both alike. Prints times (median of the rounds) and table rows
// (ours / peer).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ordner/dateibefehle.hpp"

namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

double ms_von(const std::function<void()>& f) {
  auto a = Uhr::now();
  f();
  return std::chrono::duration<double, std::milli>(Uhr::now() - a).count();
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The medians of ours and the peer's, in turns; one untimed round of each first.
std::pair<double, double> im_wechsel(int runden, const std::function<void()>& wir, const std::function<void()>& sie) {
  wir();
  sie();
  std::vector<double> a, b;
  for (int i = 0; i < runden; ++i) {
    a.push_back(ms_von(wir));
    b.push_back(ms_von(sie));
  }
  return {median(a), median(b)};
}

void zeile(const char* was, double wir, const char* peer, double sie, const char* ziel = "-") {
  std::printf("%-36s %9.3f ms   %-22s %9.3f ms\n", was, wir, peer, sie);
  std::printf("@@ %s / %s | %.6g | %.6g | ms | %s\n", was, peer, wir, sie, ziel);
}

void muss(bool b, const char* was) {
  if (!b) {
    std::fprintf(stderr, "bench_dateibefehle: %s\n", was);
    std::exit(1);
  }
}

void roh_schreiben(const std::string& ordner, const kelbo::Bytes& daten) {
  std::string temp = ordner + "/.roh-tmp", ziel = ordner + "/roh.bin";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  muss(fd >= 0 && ::write(fd, daten.data(), daten.size()) == static_cast<ssize_t>(daten.size()), "write");
  ::close(fd);
  muss(::rename(temp.c_str(), ziel.c_str()) == 0, "rename");
}

// What a listing with sizes and times costs at the least: one readdir pass, one fstatat each.
std::size_t roh_auflisten(const std::string& pfad) {
  DIR* d = ::opendir(pfad.c_str());
  muss(d != nullptr, "opendir");
  std::size_t n = 0;
  struct stat st;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    muss(::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0, "fstatat");
    ++n;
  }
  ::closedir(d);
  return n;
}

// Into fresh memory, as ours reads, but not zeroed first: that would be work ours does not do.
void roh_lesen(const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  muss(fd >= 0, "open");
  const auto n = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[n]);
  muss(::pread(fd, b.get(), n, 0) == static_cast<ssize_t>(n), "read");
  ::close(fd);
}

}  // namespace

int main() {
  char muster[] = "/tmp/kelbo-bench-dateien-XXXXXX";
  muss(::mkdtemp(muster) != nullptr, "mkdtemp");
  const std::string wurzel = fs::canonical(muster).string();
  auto w = kelbo::Wurzel::oeffnen(wurzel);
  muss(w.ok(), "root");

  for (std::size_t mib : {1u, 64u}) {
    kelbo::Bytes daten(mib << 20);
    for (std::size_t i = 0; i < daten.size(); ++i) daten[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const int runden = mib == 1 ? 50 : 7;
    auto [wir, sie] = im_wechsel(
        runden, [&] { muss(kelbo::schreiben_in(*w, "Kurs/aufnahme.bin", daten).ok(), "schreiben"); },
        [&] { roh_schreiben(wurzel + "/Kurs", daten); });
    std::string was = "ordner_schreiben " + std::to_string(mib) + " MiB";
    zeile(was.c_str(), wir, "write + rename", sie);
    std::tie(wir, sie) = im_wechsel(
        runden, [&] { muss(kelbo::lesen_in(*w, "Kurs/aufnahme.bin").ok(), "lesen"); },
        [&] { roh_lesen(wurzel + "/Kurs/roh.bin"); });
    was = "ordner_lesen " + std::to_string(mib) + " MiB";
    zeile(was.c_str(), wir, "read", sie);
  }

  fs::create_directories(wurzel + "/gross");
  for (int i = 0; i < 10000; ++i) {
    int fd = ::open((wurzel + "/gross/notiz " + std::to_string(i) + ".md").c_str(), O_WRONLY | O_CREAT, 0666);
    muss(fd >= 0 && ::write(fd, "x", 1) == 1, "fill");
    ::close(fd);
  }
  auto [wir, sie] = im_wechsel(
      9, [&] { muss(kelbo::readdir_in(*w, "gross").ok(), "readdir"); },
      [&] { muss(roh_auflisten(wurzel + "/gross") == 10000, "readdir"); });
  zeile("ordner_readdir 10,000 entries", wir, "readdir + fstatat", sie, "<= 1.3x");

  fs::remove_all(wurzel);
  return 0;
}

// The peer of the direct file path: write() of 64 MiB over a file, and read() of it into fresh
// memory. Usage: bench_klarlesen [FOLDER [WRITES [READS]]]: one span of WRITES writes back-to-back
// that truncate the file, one of WRITES writes into a new file each that is renamed over the old
// (as ordner_schreiben replaces a file: the old one still holds its pages while the new is
// written), then one of READS reads (as many as the page times in one span; default 1 each).
// Prints the milliseconds per call, "schreiben_ms ersetzen_ms lesen_ms", on the last line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const std::size_t N = 64u << 20;

bool ganz(const std::string& pfad, int flags, const unsigned char* p) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  for (std::size_t off = 0; off < N;) {
    ssize_t k = ::write(fd, p + off, N - off);
    if (k <= 0) return false;
    off += static_cast<std::size_t>(k);
  }
  return ::close(fd) == 0;
}

double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string ordner = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const int schreibend = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int lesend = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  std::string pfad = ordner + "/kelbo-klarlesen-" + std::to_string(::getpid());
  std::string neu = pfad + ".neu";
  std::unique_ptr<unsigned char[]> quelle(new unsigned char[N]);
  for (std::size_t i = 0; i < N; ++i) quelle[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  // The first write is not timed: every timed one replaces 64 MiB, as each of the page's does.
  if (!ganz(pfad, O_TRUNC, quelle.get())) return 1;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < schreibend; ++i)
    if (!ganz(pfad, O_TRUNC, quelle.get())) return 1;
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < schreibend; ++i)
    if (!ganz(neu, O_EXCL, quelle.get()) || ::rename(neu.c_str(), pfad.c_str()) != 0) return 1;
  auto t2 = std::chrono::steady_clock::now();
  for (int i = 0; i < lesend; ++i) {
    int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<unsigned char[]> ziel(new unsigned char[N]);
    std::size_t off = 0;
    while (off < N) {
      ssize_t k = ::read(fd, ziel.get() + off, N - off);
      if (k <= 0) break;
      off += static_cast<std::size_t>(k);
    }
    ::close(fd);
    if (off != N) return 1;
  }
  auto t3 = std::chrono::steady_clock::now();
  ::unlink(pfad.c_str());
  const double w = ms(t0, t1) / schreibend, e = ms(t1, t2) / schreibend, r = ms(t2, t3) / lesend;
  std::printf("plain write() of 64 MiB: %.1f ms truncating, %.1f ms into a new file renamed over the old; "
              "read() into fresh memory: %.1f ms (per call)\n%.3f %.3f %.3f\n",
              w, e, r, w, e, r);
  return 0;
}

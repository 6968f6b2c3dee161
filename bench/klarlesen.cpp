// The peer of the direct file path: write() of 64 MiB into a file, and read() of it into fresh
// memory. Usage: bench_klarlesen [FOLDER [WRITES [READS]]]: one span of WRITES writes back-to-back,
// then one of READS reads (as many as the page times in one span; default 1 each). Prints the
// milliseconds per call, "schreiben_ms lesen_ms", on the last line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  const std::size_t n = 64u << 20;
  std::string ordner = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const int schreibend = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int lesend = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  std::string pfad = ordner + "/kelbo-klarlesen-" + std::to_string(::getpid());
  std::unique_ptr<unsigned char[]> quelle(new unsigned char[n]);
  for (std::size_t i = 0; i < n; ++i) quelle[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  // The first write is not timed: every timed one replaces 64 MiB, as each of the page's does.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i <= schreibend; ++i) {
    if (i == 1) t0 = std::chrono::steady_clock::now();
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t off = 0; off < n;) {
      ssize_t k = ::write(fd, quelle.get() + off, n - off);
      if (k <= 0) return 1;
      off += static_cast<std::size_t>(k);
    }
    ::close(fd);
  }
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < lesend; ++i) {
    int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<unsigned char[]> ziel(new unsigned char[n]);
    std::size_t off = 0;
    while (off < n) {
      ssize_t k = ::read(fd, ziel.get() + off, n - off);
      if (k <= 0) break;
      off += static_cast<std::size_t>(k);
    }
    ::close(fd);
    if (off != n) return 1;
  }
  auto t2 = std::chrono::steady_clock::now();
  ::unlink(pfad.c_str());
  const double w = std::chrono::duration<double, std::milli>(t1 - t0).count() / schreibend;
  const double r = std::chrono::duration<double, std::milli>(t2 - t1).count() / lesend;
  std::printf("plain write() of 64 MiB: %.1f ms, read() into fresh memory: %.1f ms (per call)\n%.3f %.3f\n", w, r, w,
              r);
  return 0;
}

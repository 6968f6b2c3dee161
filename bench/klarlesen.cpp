// The peer of the direct file path: write() and read() of 64 MiB into fresh memory, best of 5.
// Prints "schreiben_ms lesen_ms" on the last line.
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
  std::string pfad = ordner + "/kelbo-klarlesen-" + std::to_string(::getpid());
  std::unique_ptr<unsigned char[]> quelle(new unsigned char[n]);
  for (std::size_t i = 0; i < n; ++i) quelle[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  double best_w = 1e9, best_r = 1e9;
  for (int runde = 0; runde < 5; ++runde) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t off = 0; off < n;) off += static_cast<std::size_t>(std::max<ssize_t>(0, ::write(fd, quelle.get() + off, n - off)));
    ::close(fd);
    auto t1 = std::chrono::steady_clock::now();
    fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<unsigned char[]> ziel(new unsigned char[n]);
    for (std::size_t off = 0; off < n;) {
      ssize_t k = ::read(fd, ziel.get() + off, n - off);
      if (k <= 0) break;
      off += static_cast<std::size_t>(k);
    }
    ::close(fd);
    auto t2 = std::chrono::steady_clock::now();
    best_w = std::min(best_w, std::chrono::duration<double, std::milli>(t1 - t0).count());
    best_r = std::min(best_r, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  ::unlink(pfad.c_str());
  std::printf("plain write() of 64 MiB: %.1f ms, read() into fresh memory: %.1f ms\n%.3f %.3f\n", best_w, best_r, best_w,
              best_r);
  return 0;
}

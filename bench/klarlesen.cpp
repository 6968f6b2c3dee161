// The peer of the direct file path: write() and read() of 64 MiB into fresh memory, best of 5.
// Writing over an existing file two ways: truncating it, and the way ordner_schreiben replaces
// one, into a new file beside it that is then renamed over it. Truncating frees the old pages
// before the write, which can then take them again; a replacement writes while the old file
// still holds its pages. Prints "truncating_ms replacing_ms read_ms" on the last line.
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

void ganz(int fd, const unsigned char* p) {
  for (std::size_t off = 0; off < N;)
    off += static_cast<std::size_t>(std::max<ssize_t>(0, ::write(fd, p + off, N - off)));
}

double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string ordner = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pfad = ordner + "/kelbo-klarlesen-" + std::to_string(::getpid());
  std::string neu = pfad + ".neu";
  std::unique_ptr<unsigned char[]> quelle(new unsigned char[N]);
  for (std::size_t i = 0; i < N; ++i) quelle[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  double best_k = 1e9, best_e = 1e9, best_r = 1e9;
  for (int ersetzen = 0; ersetzen < 2; ++ersetzen) {
    for (int runde = 0; runde < 5; ++runde) {
      auto t0 = std::chrono::steady_clock::now();
      if (ersetzen) {
        int fd = ::open(neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ganz(fd, quelle.get());
        ::close(fd);
        ::rename(neu.c_str(), pfad.c_str());
      } else {
        int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ganz(fd, quelle.get());
        ::close(fd);
      }
      auto t1 = std::chrono::steady_clock::now();
      int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
      std::unique_ptr<unsigned char[]> ziel(new unsigned char[N]);
      for (std::size_t off = 0; off < N;) {
        ssize_t k = ::read(fd, ziel.get() + off, N - off);
        if (k <= 0) break;
        off += static_cast<std::size_t>(k);
      }
      ::close(fd);
      auto t2 = std::chrono::steady_clock::now();
      (ersetzen ? best_e : best_k) = std::min(ersetzen ? best_e : best_k, ms(t0, t1));
      best_r = std::min(best_r, ms(t1, t2));
    }
  }
  ::unlink(pfad.c_str());
  std::printf("plain write() of 64 MiB: %.1f ms truncating, %.1f ms into a new file renamed over the old; "
              "read() into fresh memory: %.1f ms\n%.3f %.3f %.3f\n",
              best_k, best_e, best_r, best_k, best_e, best_r);
  return 0;
}

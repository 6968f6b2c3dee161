#pragma once
// Names that hold no regular file (a FIFO without a writer, a bound socket, a device, a link to
// an endless device), and a guard for calls that might block on one of them.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelbo::test {

struct Sonderdatei {
  const char* art;
  void (*anlegen)(const std::string& pfad);
};

inline void fifo_anlegen(const std::string& pfad) {
  if (::mkfifo(pfad.c_str(), 0666) != 0) std::abort();
}

inline void socket_anlegen(const std::string& pfad) {
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  if (pfad.size() >= sizeof adresse.sun_path) std::abort();
  std::memcpy(adresse.sun_path, pfad.c_str(), pfad.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) std::abort();
  ::close(s);  // the name stays
}

inline void geraet_anlegen(const std::string& pfad) {
  if (::mknod(pfad.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) std::abort();  // like /dev/null
}

inline void null_quelle_anlegen(const std::string& pfad) { std::filesystem::create_symlink("/dev/zero", pfad); }

inline const std::vector<Sonderdatei>& sonderdateien() {
  static const std::vector<Sonderdatei> alle{{"fifo", fifo_anlegen},
                                             {"socket", socket_anlegen},
                                             {"geraet", geraet_anlegen},
                                             {"link-auf-dev-zero", null_quelle_anlegen}};
  return alle;
}

// Runs `f` on a thread of its own and answers its result. When it has not come back after a
// generous wait it blocks for good: the test process then ends as failed rather than hanging.
template <class F>
auto ohne_haengen(F f) -> decltype(f()) {
  using T = decltype(f());
  std::mutex m;
  std::condition_variable cv;
  bool fertig = false;
  std::optional<T> ergebnis;
  std::thread t([&] {
    T r = f();
    std::lock_guard l(m);
    ergebnis.emplace(std::move(r));
    fertig = true;
    cv.notify_all();
  });
  std::unique_lock l(m);
  if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return fertig; })) {
    std::fprintf(stderr, "the call blocked and did not come back\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  l.unlock();
  t.join();
  return std::move(*ergebnis);
}

}  // namespace kelbo::test

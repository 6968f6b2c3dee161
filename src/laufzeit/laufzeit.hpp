#pragma once
// The task runtime: a worker pool on which every task command runs as one coroutine, and a
// blocking pool for work that may sit in a system call or a dialog for long (file work on a disk
// that may hang, the save and folder dialogs, the folder move). Tasks never block a worker
// thread while they wait, and the blocking pool grows while all of its threads are held, so that
// work stuck on one disk never keeps any other from starting.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelbo::laufzeit {

template <class T>
using Aufgabe = boost::asio::awaitable<T>;

// A job of the blocking pool; move-only, as the completions it carries are.
class Blockierarbeit {
 public:
  virtual ~Blockierarbeit() = default;
  virtual void laufen() = 0;
};

// Threads for blocking work: a job starts at once on an idle thread or on a new one, up to
// HOECHSTENS threads (beyond that, jobs wait for the next free thread); a thread that finds no
// work for a while ends.
class Blockierpool {
 public:
  static constexpr std::size_t HOECHSTENS = 512;

  void einreihen(std::unique_ptr<Blockierarbeit> arbeit);
  // Threads that exist now, and of them the ones waiting for work.
  std::size_t faeden() const;
  std::size_t frei() const;

 private:
  void faden();

  mutable std::mutex m_;
  std::condition_variable wecker_;
  std::deque<std::unique_ptr<Blockierarbeit>> warteschlange_;
  std::size_t faeden_ = 0;
  std::size_t frei_ = 0;
};

class Laufzeit {
 public:
  static Laufzeit& global();

  boost::asio::thread_pool& arbeiter() { return arbeiter_; }
  Blockierpool& blockierend() { return blockierend_; }
  std::size_t arbeiterzahl() const { return arbeiterzahl_; }

 private:
  Laufzeit();
  std::size_t arbeiterzahl_;
  boost::asio::thread_pool arbeiter_;
  Blockierpool blockierend_;
};

// Starts a task on the worker pool and returns at once.
void starten(Aufgabe<void> aufgabe);

namespace detail {
template <class F>
class Arbeit final : public Blockierarbeit {
 public:
  explicit Arbeit(F f) : f_(std::move(f)) {}
  void laufen() override { f_(); }

 private:
  F f_;
};
}  // namespace detail

// Hands f to the blocking pool and returns at once.
template <class F>
void blockierend_starten(F f) {
  Laufzeit::global().blockierend().einreihen(std::make_unique<detail::Arbeit<F>>(std::move(f)));
}

// Runs f on the blocking pool; the calling task resumes on its own executor with f's result.
// Callers name a lambda before they hand it over (laufzeit/compilerfehler.hpp, rule 1).
template <class F>
auto blockierend(F f) -> Aufgabe<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // The task waits in the co_await below until the job has posted its completion, so the job
  // may point into this frame.
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> wert{};
  auto beginnen = [&f, &wert](auto fertig) {
    auto arbeit = [&f, &wert, fertig = std::move(fertig)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        wert = true;
      } else {
        wert.emplace(f());
      }
      auto ex = boost::asio::get_associated_executor(fertig);
      boost::asio::post(ex, std::move(fertig));
    };
    blockierend_starten(std::move(arbeit));
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(beginnen),
                                                                                     boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*wert);
}

// For tests and the few synchronous callers: runs a task on the worker pool and waits for it.
template <class T>
T warten(Aufgabe<T> aufgabe) {
  return boost::asio::co_spawn(Laufzeit::global().arbeiter().get_executor(), std::move(aufgabe),
                               boost::asio::use_future)
      .get();
}

}  // namespace kelbo::laufzeit

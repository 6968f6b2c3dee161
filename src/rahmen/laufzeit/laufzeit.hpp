#pragma once
// The task runtime: a worker pool on which every task command runs as one coroutine, and a
// blocking pool for work that may sit in a system call or a dialog for long (the save and folder
// dialogs, the folder move). Tasks never block a worker thread while they wait.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelbo::laufzeit {

template <class T>
using Aufgabe = boost::asio::awaitable<T>;

class Laufzeit {
 public:
  static Laufzeit& global();

  boost::asio::thread_pool& arbeiter() { return arbeiter_; }
  boost::asio::thread_pool& blockierend() { return blockierend_; }

 private:
  Laufzeit();
  boost::asio::thread_pool arbeiter_;
  boost::asio::thread_pool blockierend_;
};

// Starts a task on the worker pool and returns at once.
void starten(Aufgabe<void> aufgabe);

// Runs f on the blocking pool; the calling task resumes on its own executor with f's result.
template <class F>
auto blockierend(F f) -> Aufgabe<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(
        Laufzeit::global().blockierend().get_executor(),
        [f = std::move(f)]() mutable -> Aufgabe<void> {
          f();
          co_return;
        },
        boost::asio::use_awaitable);
  } else {
    // The completion hands its value through a default-constructed slot; optional gives every
    // result type one.
    auto wert = co_await boost::asio::co_spawn(
        Laufzeit::global().blockierend().get_executor(),
        [f = std::move(f)]() mutable -> Aufgabe<std::optional<R>> { co_return std::optional<R>(f()); },
        boost::asio::use_awaitable);
    co_return std::move(*wert);
  }
}

// For tests and the few synchronous callers: runs a task on the worker pool and waits for it.
template <class T>
T warten(Aufgabe<T> aufgabe) {
  return boost::asio::co_spawn(Laufzeit::global().arbeiter().get_executor(), std::move(aufgabe),
                               boost::asio::use_future)
      .get();
}

}  // namespace kelbo::laufzeit

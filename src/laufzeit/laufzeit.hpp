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
  std::size_t arbeiterzahl() const { return arbeiterzahl_; }

 private:
  Laufzeit();
  std::size_t arbeiterzahl_;
  boost::asio::thread_pool arbeiter_;
  boost::asio::thread_pool blockierend_;
};

// Starts a task on the worker pool and returns at once.
void starten(Aufgabe<void> aufgabe);

namespace detail {
// Named coroutines, not lambdas: GCC 12 destroys a closure or brace-initialised temporary that
// is created inside a co_await expression twice. Callers: name a lambda before handing it over.
template <class R, class F>
Aufgabe<std::optional<R>> im_pool(F f) {
  co_return std::optional<R>(f());
}
template <class F>
Aufgabe<void> im_pool_ohne_wert(F f) {
  f();
  co_return;
}
}  // namespace detail

// Runs f on the blocking pool; the calling task resumes on its own executor with f's result.
template <class F>
auto blockierend(F f) -> Aufgabe<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto ex = Laufzeit::global().blockierend().get_executor();
  if constexpr (std::is_void_v<R>) {
    auto arbeit = detail::im_pool_ohne_wert(std::move(f));
    co_await boost::asio::co_spawn(ex, std::move(arbeit), boost::asio::use_awaitable);
  } else {
    // The completion hands its value through a default-constructed slot; optional gives every
    // result type one.
    auto arbeit = detail::im_pool<R>(std::move(f));
    auto wert = co_await boost::asio::co_spawn(ex, std::move(arbeit), boost::asio::use_awaitable);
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

#pragma once
// `Sperre`: the folder lock. An asynchronous reader/writer lock that guards no value of its own.
// Waiters are parked coroutines (no thread is held), served first come, first served; while a
// writer waits, readers that come after it queue behind it.
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "laufzeit/laufzeit.hpp"

namespace kelbo {

class Sperre {
 public:
  class Geteilt;
  class Exklusiv;

  Sperre() = default;
  Sperre(const Sperre&) = delete;
  Sperre& operator=(const Sperre&) = delete;

  laufzeit::Aufgabe<Geteilt> geteilt();
  laufzeit::Aufgabe<Exklusiv> exklusiv();

  // Snapshot for tests and diagnostics.
  std::size_t wartende() const;
  std::size_t leser() const;
  bool schreiber() const;

 private:
  struct Wartender {
    bool exklusiv;
    std::function<void()> weiter;  // posts the parked coroutine back to its executor
  };

  bool versuchen(bool exklusiv);
  void einreihen(bool exklusiv, std::function<void()> weiter);
  void freigeben(bool exklusiv);

  template <class Token>
  auto warten_auf(bool exklusiv, Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this, exklusiv](auto handler) {
          using H = decltype(handler);
          auto h = std::make_shared<H>(std::move(handler));
          auto ex = boost::asio::get_associated_executor(*h);
          einreihen(exklusiv, [h, ex] { boost::asio::post(ex, [h] { (*h)(); }); });
        },
        token);
  }

  mutable std::mutex m_;
  std::size_t leser_ = 0;
  bool schreiber_ = false;
  std::deque<Wartender> schlange_;
};

class Sperre::Geteilt {
 public:
  Geteilt() = default;
  explicit Geteilt(Sperre* s) : s_(s) {}
  Geteilt(Geteilt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Geteilt& operator=(Geteilt&& o) noexcept {
    if (this != &o) {
      loesen();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  ~Geteilt() { loesen(); }
  void loesen() {
    if (s_) std::exchange(s_, nullptr)->freigeben(false);
  }

 private:
  Sperre* s_ = nullptr;
};

class Sperre::Exklusiv {
 public:
  Exklusiv() = default;
  explicit Exklusiv(Sperre* s) : s_(s) {}
  Exklusiv(Exklusiv&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Exklusiv& operator=(Exklusiv&& o) noexcept {
    if (this != &o) {
      loesen();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  ~Exklusiv() { loesen(); }
  void loesen() {
    if (s_) std::exchange(s_, nullptr)->freigeben(true);
  }

 private:
  Sperre* s_ = nullptr;
};

}  // namespace kelbo

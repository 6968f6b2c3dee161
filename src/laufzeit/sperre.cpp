/*
 * Implements the asynchronous reader/writer lock. The fast path versuchen grants at once;
 * otherwise warten_auf parks the coroutine's handler through einreihen. freigeben updates the
 * counts and then grants waiters from the queue's front in order. Geteilt and Exklusiv each
 * release once, either on destruction or through loesen.
 */
#include "laufzeit/sperre.hpp"

#include <vector>

#include "laufzeit/rangmutex.hpp"

namespace kelbo {

laufzeit::Aufgabe<Sperre::Geteilt> Sperre::geteilt() {
  if constexpr (laufzeit::SPERRORDNUNG_PRUEFEN) laufzeit::sperrordnung::keine_gehalten("Sperre erwartet");
  // Checked before any wait: holding a ranked mutex here ends the process in checking builds.
  if (!versuchen(false)) co_await warten_auf(false, boost::asio::use_awaitable);
  co_return Geteilt(this);
}

laufzeit::Aufgabe<Sperre::Exklusiv> Sperre::exklusiv() {
  if constexpr (laufzeit::SPERRORDNUNG_PRUEFEN) laufzeit::sperrordnung::keine_gehalten("Sperre erwartet");
  if (!versuchen(true)) co_await warten_auf(true, boost::asio::use_awaitable);
  co_return Exklusiv(this);
}

bool Sperre::versuchen(bool exklusiv) {
  std::lock_guard g(m_);
  // A non-empty queue refuses even a reader, so readers never overtake a queued writer.
  if (!schlange_.empty() || schreiber_) return false;
  if (exklusiv) {
    if (leser_ != 0) return false;
    schreiber_ = true;
  } else {
    ++leser_;
  }
  return true;
}

void Sperre::einreihen(bool exklusiv, std::function<void()> weiter) {
  std::unique_lock g(m_);
  // The lock may have come free between versuchen() and here.
  bool frei = schlange_.empty() && !schreiber_ && (!exklusiv || leser_ == 0);
  if (frei) {
    if (exklusiv)
      schreiber_ = true;
    else
      ++leser_;
    g.unlock();
    // weiter runs outside m_ and posts the coroutine to its own executor.
    weiter();
    return;
  }
  schlange_.push_back({exklusiv, std::move(weiter)});
}

void Sperre::freigeben(bool exklusiv) {
  std::vector<std::function<void()>> wecken;
  {
    std::lock_guard g(m_);
    if (exklusiv)
      schreiber_ = false;
    else
      --leser_;
    // With a queue of reader, reader, writer, reader, a release admits both readers (leser_ 2);
    // the writer stops the loop and it and the last reader keep waiting.
    while (!schlange_.empty() && !schreiber_) {
      auto& vorn = schlange_.front();
      if (vorn.exklusiv) {
        if (leser_ != 0) break;
        schreiber_ = true;
      } else {
        ++leser_;
      }
      wecken.push_back(std::move(vorn.weiter));
      schlange_.pop_front();
    }
  }
  // The woken handlers run after m_ is released, since each one only posts.
  for (auto& w : wecken) w();
}

std::size_t Sperre::wartende() const {
  std::lock_guard g(m_);
  return schlange_.size();
}
std::size_t Sperre::leser() const {
  std::lock_guard g(m_);
  return leser_;
}
bool Sperre::schreiber() const {
  std::lock_guard g(m_);
  return schreiber_;
}

}  // namespace kelbo

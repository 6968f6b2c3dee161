#pragma once
// Records what the core sends to the page; safe from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rahmen/kern/dienste.hpp"

namespace kelbo::test {

class EreignisseAttrappe : public Ereignisse {
 public:
  void senden(const std::string& name, const Json& nutzlast) override {
    std::lock_guard l(m_);
    gesendet_.emplace_back(name, nutzlast);
    cv_.notify_all();
  }

  std::vector<std::pair<std::string, Json>> gesendet() const {
    std::lock_guard l(m_);
    return gesendet_;
  }

  // Waits until an event satisfies `passt`; false when none did within the bound.
  template <class Bedingung>
  bool warten_bis(Bedingung passt, std::chrono::seconds grenze = std::chrono::seconds(30)) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, grenze, [&] {
      for (const auto& [name, nutzlast] : gesendet_)
        if (passt(name, nutzlast)) return true;
      return false;
    });
  }

  // Waits until at least n events arrived; false when none came within the bound.
  bool warten_auf(std::size_t n, std::chrono::seconds grenze = std::chrono::seconds(30)) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, grenze, [&] { return gesendet_.size() >= n; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> gesendet_;
};

}  // namespace kelbo::test

#pragma once
// When the page's web process dies, the window loads the page again. A page that keeps taking its
// process down is given up instead of being reloaded forever.
#include <chrono>
#include <cstddef>
#include <deque>

namespace kelbo::rahmen {

inline constexpr std::size_t WEBPROZESS_TODE_HOECHSTENS = 3;
inline constexpr std::chrono::seconds WEBPROZESS_TODE_ZEITRAUM{60};

class Absturzwache {
 public:
  using Zeit = std::chrono::steady_clock::time_point;

  // One death of the web process at `jetzt`: true when the page is to be loaded again; false once
  // WEBPROZESS_TODE_HOECHSTENS deaths fell within WEBPROZESS_TODE_ZEITRAUM, and from then on.
  bool neu_laden(Zeit jetzt);

 private:
  std::deque<Zeit> tode_;
  bool aufgegeben_ = false;
};

}  // namespace kelbo::rahmen

/*
 * Counts web-process deaths in a sliding time window and stops reloading for good once too many
 * fall inside it.
 */
#include "rahmen/kern/absturzwache.hpp"

namespace kelbo::rahmen {

bool Absturzwache::neu_laden(Zeit jetzt) {
  if (aufgegeben_) return false;
  while (!tode_.empty() && jetzt - tode_.front() >= WEBPROZESS_TODE_ZEITRAUM) tode_.pop_front();
  tode_.push_back(jetzt);
  if (tode_.size() >= WEBPROZESS_TODE_HOECHSTENS) aufgegeben_ = true;
  return !aufgegeben_;
}

}  // namespace kelbo::rahmen

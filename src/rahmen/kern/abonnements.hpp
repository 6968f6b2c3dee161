#pragma once
// The page's event subscriptions, kept by the framework: the page subscribes with the framework
// command EREIGNIS_ABONNIEREN {event, id} and ends it with EREIGNIS_ABBESTELLEN {event, id}; an
// event reaches exactly the ids subscribed to its name. A new page load starts with none.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/berechtigungen.hpp"

namespace kelbo::rahmen {

// The function of the bridge script that calls the listeners.
inline constexpr const char* AUSLOESER = "__kelboRahmenEreignis";

class Abonnements {
 public:
  void hoeren(const std::string& ereignis, std::uint64_t id);
  // False when the id was not subscribed to that event.
  bool abbestellen(const std::string& ereignis, std::uint64_t id);
  std::vector<std::uint64_t> hoerer(std::string_view ereignis) const;
  void leeren();

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> nach_ereignis_;
};

// Answers the two framework commands; false for any other name.
bool ereignisbefehl(Abonnements& abos, const Aufruf& aufruf, Ergebnis<Antwort>& antwort);

// The script that hands one event to the listed listeners of the page.
std::string ausloese_skript(std::string_view ereignis, const Json& nutzlast,
                            const std::vector<std::uint64_t>& ids);

}  // namespace kelbo::rahmen

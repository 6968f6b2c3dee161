/*
 * Keeps the page's event subscriptions as a map from event name to a set of ids, and answers the
 * two framework commands that change it. ereignisbefehl reads "event" and "id" from the call and
 * passes them to hoeren or abbestellen. hoerer lists the ids for one event, and ausloese_skript
 * builds the page script that hands the event to exactly those ids.
 */
#include "rahmen/kern/abonnements.hpp"

namespace kelbo::rahmen {

void Abonnements::hoeren(const std::string& ereignis, std::uint64_t id) { nach_ereignis_[ereignis].insert(id); }

bool Abonnements::abbestellen(const std::string& ereignis, std::uint64_t id) {
  auto it = nach_ereignis_.find(ereignis);
  if (it == nach_ereignis_.end() || it->second.erase(id) == 0) return false;
  // When an event's last id is removed, its name is dropped too, so the map never keeps a name
  // that has no subscribers.
  if (it->second.empty()) nach_ereignis_.erase(it);
  return true;
}

std::vector<std::uint64_t> Abonnements::hoerer(std::string_view ereignis) const {
  auto it = nach_ereignis_.find(ereignis);
  if (it == nach_ereignis_.end()) return {};
  // The set keeps ids sorted and unique, so subscribing the same id twice still yields it once
  // here.
  return {it->second.begin(), it->second.end()};
}

void Abonnements::leeren() { nach_ereignis_.clear(); }

bool ereignisbefehl(Abonnements& abos, const Aufruf& aufruf, Ergebnis<Antwort>& antwort) {
  bool hoeren = aufruf.befehl == EREIGNIS_ABONNIEREN;
  if (!hoeren && aufruf.befehl != EREIGNIS_ABBESTELLEN) return false;
  auto ereignis = arg_text(aufruf, "event");
  if (!ereignis) {
    antwort = std::move(ereignis).fehler_nehmen();
    return true;
  }
  auto id = arg_u64(aufruf, "id");
  if (!id) {
    antwort = std::move(id).fehler_nehmen();
    return true;
  }
  if (hoeren) {
    abos.hoeren(*ereignis, *id);
    antwort = Json(*id);
  } else {
    antwort = Json(abos.abbestellen(*ereignis, *id));
  }
  return true;
}

std::string ausloese_skript(std::string_view ereignis, const Json& nutzlast,
                            const std::vector<std::uint64_t>& ids) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing while
  // the script is built.
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  // The "window.X&&" guard makes the script do nothing when the bridge function is not defined on
  // the page.
  return std::string("window.") + AUSLOESER + "&&window." + AUSLOESER + "(" + dump(Json(std::string(ereignis))) +
         "," + dump(nutzlast) + "," + dump(Json(ids)) + ");";
}

}  // namespace kelbo::rahmen

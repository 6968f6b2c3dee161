/*
 * Draws 2000 ids from kennung_neu: each must pass kennung_pruefen and none may repeat. The first
 * 60 are also added to the list, so later ids are drawn while those are taken.
 */
#include "ordnerliste/kennung.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ordnerliste/liste.hpp"

namespace kelbo {
namespace {

using nlohmann::json;

TEST(Kennung, NeueKennungenSindGueltigUndFrei) {
  Datei d{1, "konto", {}};
  std::set<std::string> gesehen;
  for (int i = 0; i < 2000; ++i) {
    auto id = kennung_neu(d);
    ASSERT_TRUE(kennung_pruefen(id)) << id;
    ASSERT_TRUE(gesehen.insert(id).second) << id;
    if (i < 60) d.ordner.push_back(Eintrag{id, Eintragsart::lokal, "x", "/x", 1, json::object()});
  }
}

}  // namespace
}  // namespace kelbo

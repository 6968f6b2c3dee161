/*
 * Checks the event subscriptions kept by Abonnements, which are changed through ereignisbefehl: it
 * tells whether a command is one of its own and writes the reply into an Ergebnis<Antwort>. Tests
 * read the listeners of each event name back with hoerer, and they check the script that
 * ausloese_skript builds to deliver an event to the page.
 */
#include "rahmen/kern/abonnements.hpp"

#include <gtest/gtest.h>

namespace kelbo::rahmen {
namespace {

Aufruf aufruf(std::string_view befehl, Json koerper) {
  Aufruf a;
  a.befehl = std::string(befehl);
  a.koerper = std::move(koerper);
  return a;
}

// The answer starts out as a failure, so a command that is recognized but leaves it untouched
// would show up; erkannt reports whether ereignisbefehl took the command at all.
Ergebnis<Antwort> ausfuehren(Abonnements& abos, std::string_view befehl, Json koerper, bool* erkannt = nullptr) {
  Ergebnis<Antwort> antwort = fehlschlag("nicht beantwortet");
  bool e = ereignisbefehl(abos, aufruf(befehl, std::move(koerper)), antwort);
  if (erkannt) *erkannt = e;
  return antwort;
}

TEST(Abonnements, HoerenUndAbbestellen) {
  Abonnements abos;
  ASSERT_TRUE(ausfuehren(abos, EREIGNIS_ABONNIEREN, {{"event", "kelbo-sicht"}, {"id", 1}}));
  ASSERT_TRUE(ausfuehren(abos, EREIGNIS_ABONNIEREN, {{"event", "kelbo-sicht"}, {"id", 2}}));
  ASSERT_TRUE(ausfuehren(abos, EREIGNIS_ABONNIEREN, {{"event", "kelbo-ordner"}, {"id", 3}}));
  // Listeners come back per event name, in the order they subscribed.
  EXPECT_EQ(abos.hoerer("kelbo-sicht"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(abos.hoerer("kelbo-beenden"), std::vector<std::uint64_t>{});

  auto r = ausfuehren(abos, EREIGNIS_ABBESTELLEN, {{"event", "kelbo-sicht"}, {"id", 1}});
  // Unsubscribing an existing pair answers JSON true.
  EXPECT_EQ(std::get<Json>(*r), true);
  // Another event's id, or the same twice, ends nothing.
  EXPECT_EQ(std::get<Json>(*ausfuehren(abos, EREIGNIS_ABBESTELLEN, {{"event", "kelbo-sicht"}, {"id", 3}})), false);
  EXPECT_EQ(std::get<Json>(*ausfuehren(abos, EREIGNIS_ABBESTELLEN, {{"event", "kelbo-sicht"}, {"id", 1}})), false);
  EXPECT_EQ(abos.hoerer("kelbo-sicht"), std::vector<std::uint64_t>{2});
  EXPECT_EQ(abos.hoerer("kelbo-ordner"), std::vector<std::uint64_t>{3});

  abos.leeren();
  EXPECT_TRUE(abos.hoerer("kelbo-sicht").empty());
}

TEST(Abonnements, FalscheArgumenteUndFremdeNamen) {
  Abonnements abos;
  // A missing event argument fails with a message that names the argument and the command.
  auto ohne = ausfuehren(abos, EREIGNIS_ABONNIEREN, {{"id", 1}});
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.fehler(), "invalid args `event` for command `ereignis:abonnieren`: command ereignis:abonnieren "
                           "missing required key event");
  // A negative id is refused, and nothing is registered.
  EXPECT_FALSE(ausfuehren(abos, EREIGNIS_ABONNIEREN, {{"event", "x"}, {"id", -1}}));
  EXPECT_TRUE(abos.hoerer("x").empty());

  bool erkannt = true;
  (void)ausfuehren(abos, "ordner_liste", Json::object(), &erkannt);
  EXPECT_FALSE(erkannt);
}

TEST(Abonnements, SkriptTraegtNameNutzlastUndIdsAlsJson) {
  // The expected text shows the name's quotes escaped with backslashes while </script> stays as it
  // is, and the ids written as a JSON array.
  auto s = ausloese_skript("kelbo-\"x\"</script>", Json{{"hinten", true}}, {4, 9});
  EXPECT_EQ(s, "window.__kelboRahmenEreignis&&window.__kelboRahmenEreignis(\"kelbo-\\\"x\\\"</script>\","
               "{\"hinten\":true},[4,9]);");
}

}  // namespace
}  // namespace kelbo::rahmen

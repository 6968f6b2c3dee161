/*
 * Tests for the report that `wurzelstand` builds and `befehl_ordner_wurzel` returns. The report
 * covers the chosen root folder, the default folder, the journal (`vermerke`), the given-up
 * folders (`verlassen`), the active list entry and the account folder. Each test sets state on the
 * shared `test::Befehlsumgebung` under the mutex that guards it, then reads the report as JSON.
 * The cases are: a reachable root, a root whose marker file is gone, a first start with no chosen
 * root, a concurrent writer, and an active entry whose folder has vanished.
 */
#include "befehle/wurzelbefehle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "gemeinsam/befehlsumgebung.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;

// The fixture holds the environment directly, so tests reach `heim`, `wahl`, `liste`, `kontext`
// and `wurzel` without a prefix.
class Wurzelstand : public ::testing::Test, public test::Befehlsumgebung {
 protected:
  Json stand() {
    // The report is taken through the command path, so the command's wrapping is covered as well
    // as `wurzelstand` itself.
    auto r = test::ausfuehren(befehl_ordner_wurzel(kontext, Aufruf{"ordner_wurzel", Bytes{1, 2}, {}}));
    EXPECT_TRUE(r.ok()) << r.fehler();
    // On failure a null Json is returned, so the checks below fail on values instead of `std::get`
    // throwing.
    return r.ok() ? std::get<Json>(*r) : Json();
  }
  std::string vorgabe() const { return heim / "Documents/Kelbo"; }
};

TEST_F(Wurzelstand, GewaehlterOrdnerErreichbar) {
  heim.ordner("alt");
  heim.schreiben("alt/.kelbo-ordner.json", "{}");
  {
    std::lock_guard l(wahl.konfig_mutex);
    wahl.konfig.vermerke.push_back(Vermerk{7, "umzug", "/a", wurzel, 100, 1, 2, 3, {}});
    wahl.konfig.verlassen = {{heim / "alt", 50}, {heim / "weg", 60}};
  }
  Json s = stand();
  std::vector<std::string> schluessel;
  // Keys are collected in iteration order, so the assertion pins the report's member order and not
  // just its set of members.
  for (auto it = s.begin(); it != s.end(); ++it) schluessel.push_back(it.key());
  EXPECT_THAT(schluessel, ::testing::ElementsAre("pfad", "vorgabe", "gewaehlt", "erreichbar", "fehler", "vermerke",
                                                 "laeuft", "verlassen", "aktiv", "epoche", "konto"));
  EXPECT_EQ(s["pfad"], wurzel);
  EXPECT_EQ(s["vorgabe"], vorgabe());
  EXPECT_EQ(s["gewaehlt"], true);
  EXPECT_EQ(s["erreichbar"], true);
  EXPECT_TRUE(s["fehler"].is_null());
  ASSERT_EQ(s["vermerke"].size(), 1u);
  EXPECT_EQ(s["vermerke"][0]["nr"], 7);
  EXPECT_EQ(s["laeuft"], false);
  // Each given-up entry gets `da`, which is true only for a path that exists: `alt` was created
  // above and `weg` never was.
  EXPECT_EQ(s["verlassen"].dump(),
            Json::array({{{"pfad", heim / "alt"}, {"am", 50}, {"da", true}},
                         {{"pfad", heim / "weg"}, {"am", 60}, {"da", false}}})
                .dump());
  EXPECT_EQ(s["aktiv"].dump(), R"({"id":"konto","art":"konto","name":"daten"})");
  EXPECT_EQ(s["epoche"], 1);
  EXPECT_EQ(s["konto"].dump(), Json({{"pfad", wurzel}, {"erreichbar", true}}).dump());
  // With a chosen root the report does not create the default folder.
  EXPECT_FALSE(fs::exists(vorgabe()));
}

TEST_F(Wurzelstand, GewaehlterOrdnerOhneMarke) {
  // With its marker file removed, the root counts as unreachable even though the folder itself
  // still exists.
  fs::remove(*this / ".kelbo-ordner.json");
  wahl.laeuft = true;
  // The value passed here comes back as the report's `epoche`.
  gewechselt(2);
  Json s = stand();
  EXPECT_EQ(s["pfad"], wurzel);
  EXPECT_EQ(s["erreichbar"], false);
  EXPECT_EQ(s["fehler"], "Der gewählte Ordner ist nicht erreichbar (Kelbos Marke fehlt): " + wurzel);
  EXPECT_EQ(s["laeuft"], true);
  EXPECT_EQ(s["epoche"], 2);
  EXPECT_EQ(s["konto"].dump(), Json({{"pfad", wurzel}, {"erreichbar", false}}).dump());
}

TEST_F(Wurzelstand, ErsterStartLegtDieVorgabeAn) {
  {
    std::lock_guard l(wahl.konfig_mutex);
    // A root that is only whitespace counts as not chosen, so the report creates the default
    // folder with its marker and reports it.
    wahl.konfig.wurzel = "   ";
  }
  Json s = stand();
  // The report gives the resolved path, so the expected value is canonicalised too.
  const std::string kanonisch = fs::canonical(vorgabe()).string();
  EXPECT_TRUE(fs::is_regular_file(vorgabe() + "/.kelbo-ordner.json"));
  EXPECT_EQ(s["pfad"], kanonisch);
  EXPECT_EQ(s["gewaehlt"], false);
  EXPECT_EQ(s["erreichbar"], true);
  EXPECT_EQ(s["aktiv"]["name"], "Kelbo");
  EXPECT_EQ(s["konto"]["pfad"], kanonisch);
}

// A writer replaces journal and given-up list together; every report shows one version of both.
TEST_F(Wurzelstand, JournalUndAufgegebeneAusEinerFassung) {
  // The writer sets both lists from the same counter `n` under `konfig_mutex`, so in a consistent
  // report the journal `nr` equals the given-up `am`.
  std::atomic<bool> fertig{false};
  std::thread schreiber([&] {
    for (std::uint64_t n = 1; !fertig.load(std::memory_order_relaxed); ++n) {
      std::vector<Vermerk> journal{Vermerk{n, "umzug", "/a", wurzel, n, 0, 0, 0, {}}};
      std::vector<Verlassen> aufgegeben{{"/weg", n}};
      std::lock_guard l(wahl.konfig_mutex);
      wahl.konfig.vermerke.swap(journal);
      wahl.konfig.verlassen.swap(aufgegeben);
    }
  });
  int gemischt = 0, gelesen = 0;
  for (int i = 0; i < 5000; ++i) {
    auto r = wurzelstand(kontext);
    ASSERT_TRUE(r.ok()) << r.fehler();
    const Json& journal = (*r)["vermerke"];
    const Json& aufgegeben = (*r)["verlassen"];
    // Reports taken before the writer's first swap show both lists empty and are not counted.
    if (journal.empty() && aufgegeben.empty()) continue;
    ++gelesen;
    if (journal.size() != 1 || aufgegeben.size() != 1 || journal[0]["nr"] != aufgegeben[0]["am"]) ++gemischt;
  }
  fertig = true;
  schreiber.join();
  // At least one report must have seen the writer's data, or zero mixed reports would prove
  // nothing.
  EXPECT_GT(gelesen, 0);
  EXPECT_EQ(gemischt, 0);
}

TEST_F(Wurzelstand, VerschwundenerListenordner) {
  const std::string weg = heim / "Lokal";
  {
    std::lock_guard l(liste.mutex);
    // An active local entry points to a folder that was never created.
    liste.datei.ordner.push_back(Eintrag{"o0123456789", Eintragsart::lokal, "Lokal", weg, 1, Json::object()});
    liste.datei.aktiv = "o0123456789";
  }
  {
    std::lock_guard l(wahl.konfig_mutex);
    wahl.konfig.verlassen = {{heim / "alt", 50}};
  }
  Json s = stand();
  EXPECT_EQ(s["pfad"], weg);
  EXPECT_EQ(s["erreichbar"], false);
  EXPECT_EQ(s["fehler"], "Der Kelbo-Ordner „Lokal“ ist nicht erreichbar: " + weg);
  EXPECT_TRUE(s["vermerke"].empty());
  // Journal and given-up lists are empty even though `verlassen` was set, because the active
  // folder is not the account folder.
  EXPECT_TRUE(s["verlassen"].empty());
  EXPECT_EQ(s["aktiv"].dump(), R"({"id":"o0123456789","art":"lokal","name":"Lokal"})");
  // The account folder is still reported on its own, reachable, beside the unreachable active one.
  EXPECT_EQ(s["konto"]["pfad"], wurzel);
  EXPECT_EQ(s["konto"]["erreichbar"], true);
}

}  // namespace
}  // namespace kelbo

/*
 * Tests the text form of the settings file (Konfig: root, records of moves and takeovers,
 * abandoned folders) and of the marker file .kelbo-ordner.json in a folder. Written texts are
 * compared exactly, including the two-space indent and key order. Reading is strict about known
 * fields: missing, duplicated or wrongly typed values fail. Unknown keys are ignored. The marker
 * tests write and read real files under a temporary home, including special files placed at the
 * marker name.
 */
#include <gtest/gtest.h>
#include <unistd.h>


#include "gemeinsam/sonderdateien.hpp"
#include "gemeinsam/testheim.hpp"
#include "ordnerwahl/konfig.hpp"
#include "ordnerwahl/marke.hpp"

namespace kelbo {
namespace {

// Read back, the full text equals k. An empty renamed list is written as [], and vermerk_json
// keeps the field order.
TEST(Konfig, GenaueFormUndRueckweg) {
  Konfig k;
  EXPECT_EQ(konfig_text(k), "{\n  \"v\": 1,\n  \"wurzel\": null,\n  \"vermerke\": [],\n  \"verlassen\": []\n}");
  k.v = 1;
  k.wurzel = "/daten/Kelbo";
  k.vermerke = {Vermerk{10, "umzug", "/a", "/b", 2, 3, 4, 5, {}},
                Vermerk{11, "uebernahme", "/b", "/c", 6, 7, 8, 9, {Umbenannt{"x/a.md", "x/a (2).md"}}}};
  k.verlassen = {Verlassen{"/alt", 12}};
  std::string text = konfig_text(k);
  EXPECT_NE(text.find("\"umbenannt\": []"), std::string::npos);
  EXPECT_NE(text.find("{\n          \"von\": \"x/a.md\",\n          \"nach\": \"x/a (2).md\"\n        }"), std::string::npos);
  auto zurueck = konfig_lesen(text);
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(*zurueck, k);
  EXPECT_EQ(json_kompakt(vermerk_json(k.vermerke[0])),
            R"({"nr":10,"art":"umzug","von":"/a","nach":"/b","am":2,"kopiert":3,"gleich":4,"bytes":5,"umbenannt":[]})");
}

// Every record field is required, including bytes and umbenannt. Duplicate keys, a null where text
// or a list is expected, a wrong type and a negative v all fail.
TEST(Konfig, UnlesbareDateien) {
  const std::string vermerk_ohne_bytes =
      R"({"vermerke": [{"nr": 1, "art": "umzug", "von": "/a", "nach": "/b", "am": 1, "kopiert": 0, "gleich": 0, "umbenannt": []}]})";
  const char* faelle[] = {
      R"({"vermerke": [{"nr": 1, "art": "umzug", "von": "/a", "nach": "/b", "am": 1, "kopiert": 0, "gleich": 0, "bytes": 0}]})",
      R"({"vermerke": [{"nr": 1, "nr": 1, "art": "umzug", "von": "/a", "nach": "/b", "am": 1, "kopiert": 0, "gleich": 0, "bytes": 0, "umbenannt": []}]})",
      R"({"vermerke": [{"nr": 1, "art": "umzug", "von": "/a", "nach": "/b", "am": 1, "kopiert": 0, "gleich": 0, "bytes": 0, "umbenannt": [{"von": "a"}]}]})",
      R"({"verlassen": [{"pfad": "/a"}]})",
      R"({"verlassen": [{"pfad": null, "am": 1}]})",
      R"({"vermerke": null})",
      R"({"wurzel": 5})",
      R"({"v": -1})",
  };
  EXPECT_FALSE(konfig_lesen(vermerk_ohne_bytes));
  for (const char* f : faelle) EXPECT_FALSE(konfig_lesen(f)) << f;
  // An unknown key is ignored even when it holds duplicate keys, and a missing v reads as 0.
  auto ohne = konfig_lesen(R"({"wurzel": null, "fremd": {"a": 1, "a": 2}})");
  ASSERT_TRUE(ohne);
  EXPECT_FALSE(ohne->wurzel);
  EXPECT_EQ(ohne->v, 0u);
}

// Optional fields that are absent are left out of the text, not written as null.
TEST(Marke, FormUndLesen) {
  Marke m{1, Markenstatus::aktiv, std::nullopt, "/nach", 5, std::nullopt, 99};
  EXPECT_EQ(marke_text(m), "{\n  \"v\": 1,\n  \"status\": \"aktiv\",\n  \"nach\": \"/nach\",\n  \"am\": 5,\n  \"angelegt\": 99\n}");
  // Reading accepts any version and an explicit null for von. A null status, a duplicate key, a
  // string angelegt and a non-object all fail.
  auto v7 = marke_aus_text(R"({"v": 7, "status": "liste", "id": "o0000000001", "von": null})");
  ASSERT_TRUE(v7);
  EXPECT_EQ(v7->v, 7u);
  EXPECT_EQ(v7->id, "o0000000001");
  EXPECT_FALSE(v7->von);
  for (const char* f : {R"({"status": null})", R"({"am": 1, "am": 2})", R"({"angelegt": "1"})", "[]"})
    EXPECT_FALSE(marke_aus_text(f)) << f;
}

// Each stored state reads as its own and is written back as the same text; any other text is
// still a marker, of no known state.
TEST(Marke, StatusTexte) {
  // Status texts match case-sensitively, so "Aktiv" and the empty text both read as unbekannt.
  const std::pair<const char*, Markenstatus> faelle[] = {{"aktiv", Markenstatus::aktiv},
                                                          {"liste", Markenstatus::liste},
                                                          {"umzug", Markenstatus::umzug},
                                                          {"verlassen", Markenstatus::verlassen},
                                                          {"Aktiv", Markenstatus::unbekannt},
                                                          {"", Markenstatus::unbekannt}};
  for (const auto& [text, status] : faelle) {
    const std::string datei = std::string(R"({"v": 1, "status": ")") + text + R"(", "am": 3})";
    auto m = marke_aus_text(datei);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->status, status) << text;
    // Only known states are checked for an identical rewrite.
    if (status != Markenstatus::unbekannt) {
      EXPECT_EQ(marke_text(*m), std::string("{\n  \"v\": 1,\n  \"status\": \"") + text + "\",\n  \"am\": 3\n}");
    }
  }
  // A marker with no status still reads, as unbekannt.
  auto ohne = marke_aus_text(R"({"v": 1})");
  ASSERT_TRUE(ohne);
  EXPECT_EQ(ohne->status, Markenstatus::unbekannt);
}

class MarkeImOrdner : public ::testing::Test {
 protected:
  test::Testheim heim;
};

// marke_setzen replaces the status and target and stamps am with a time later than 1. It keeps
// angelegt and drops the id.
TEST_F(MarkeImOrdner, SetzenBehaeltAngelegtUndVerliertId) {
  heim.schreiben("d/.kelbo-ordner.json", R"({"v": 1, "status": "liste", "am": 1, "id": "o0000000001", "angelegt": 77})");
  ASSERT_TRUE(marke_setzen(heim / "d", Markenstatus::verlassen, std::nullopt, std::string("/neu")));
  auto m = marke_lesen(heim / "d");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, Markenstatus::verlassen);
  EXPECT_EQ(m->angelegt, 77u);
  EXPECT_EQ(m->nach, "/neu");
  EXPECT_FALSE(m->id);
  EXPECT_GT(m->am, 1u);

  // If the existing marker cannot be parsed, nothing carries over, so angelegt stays unset.
  heim.schreiben("e/.kelbo-ordner.json", "kein json");
  ASSERT_TRUE(marke_setzen(heim / "e", Markenstatus::aktiv, std::string("/von"), std::nullopt));
  EXPECT_FALSE(marke_lesen(heim / "e")->angelegt);
}

// marke_kennung returns an id only in the valid form. A bad form, a missing id or a broken file
// gives none.
TEST_F(MarkeImOrdner, KennungNurInGueltigerForm) {
  struct Fall {
    std::string inhalt;
    std::optional<std::string> id;
  } faelle[] = {
      {R"({"status": "liste", "id": "o0000000001"})", "o0000000001"},
      {R"({"status": "aktiv", "id": "konto"})", std::nullopt},
      {R"({"status": "liste", "id": "o00"})", std::nullopt},
      {R"({"status": "liste"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& f : faelle) {
    heim.schreiben("k/.kelbo-ordner.json", f.inhalt);
    EXPECT_EQ(marke_kennung(heim / "k"), f.id) << f.inhalt;
  }
  // A directory at the marker name and a missing folder both read as no marker.
  heim.ordner("dir/.kelbo-ordner.json");
  EXPECT_FALSE(marke_lesen(heim / "dir"));
  EXPECT_FALSE(marke_lesen(heim / "gibtsnicht"));
}

// Missing parent folders are created. The marker gets status liste and the id, with no angelegt or
// von.
TEST_F(MarkeImOrdner, ListeSchreibenLegtOrdnerAn) {
  ASSERT_TRUE(marke_liste_schreiben(heim / "neu/Uni", "o0000000001"));
  auto m = marke_lesen(heim / "neu/Uni");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, Markenstatus::liste);
  EXPECT_EQ(m->id, "o0000000001");
  EXPECT_FALSE(m->angelegt);
  EXPECT_FALSE(m->von);
}

// A marker name that holds no regular file is no marker: reading neither blocks nor loops, and
// setting a marker replaces it.
TEST_F(MarkeImOrdner, SonderdateiIstKeineMarke) {
  // For each special-file kind, reading returns no id without hanging. Setting then succeeds and
  // leaves a regular marker with status aktiv and no angelegt.
  for (const auto& f : test::sonderdateien()) {
    const std::string ordner = heim / f.art;
    heim.ordner(f.art);
    f.anlegen(ordner + "/.kelbo-ordner.json");
    EXPECT_FALSE(test::ohne_haengen([&] { return marke_kennung(ordner); })) << f.art;
    ASSERT_TRUE(test::ohne_haengen([&] { return marke_setzen(ordner, Markenstatus::aktiv, std::nullopt, std::nullopt); }))
        << f.art;
    auto m = marke_lesen(ordner);
    ASSERT_TRUE(m) << f.art;
    EXPECT_EQ(m->status, Markenstatus::aktiv);
    EXPECT_FALSE(m->angelegt);
  }
}

}  // namespace
}  // namespace kelbo

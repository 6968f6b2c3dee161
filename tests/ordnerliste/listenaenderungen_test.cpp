/*
 * Tests merken, which stores a zusatz object on an entry, and umbenennen, which renames an entry.
 * Both use the Listenheim fixture: its list starts with only the account entry, and listenordner
 * appends a marked folder as index 1.
 */
#include "ordnerliste/listenaenderungen.hpp"

#include <gtest/gtest.h>

#include "ordnerliste/listenheim.hpp"

namespace kelbo {
namespace {

using nlohmann::json;

class Listenaenderungen : public ::testing::Test, public test::Listenheim {};

// The type check comes before the id lookup. A non-object for an unknown id gives "zusatz", while
// an object for that id gives "unbekannt". The 4096-byte limit matches the repair's limit.
TEST_F(Listenaenderungen, Merken) {
  listenordner("daten/Uni", "o0000000001");
  // The bytes - 8 x's make the compact {"k":"..."} exactly bytes long.
  auto mit = [](std::size_t bytes) { return Json{{"k", std::string(bytes - 8, 'x')}}; };
  struct Fall {
    const char* id;
    Json zusatz;
    bool ok;
    const char* code;
  } faelle[] = {
      {"o0000000001", Json{{"b", 1}, {"a", {{"y", 1}, {"x", 2}}}}, true, ""},
      {"o0000000001", Json::array(), false, "zusatz"},
      {"o0000000001", "text", false, "zusatz"},
      {"o0000000001", nullptr, false, "zusatz"},
      {"o9999999999", Json::array(), false, "zusatz"},
      {"o9999999999", Json::object(), false, "unbekannt"},
      {"konto", mit(4096), true, ""},
      {"konto", mit(4097), false, "zusatz"},
  };
  for (const auto& f : faelle) {
    auto r = merken(liste, f.id, f.zusatz);
    EXPECT_EQ(r.ok, f.ok) << f.zusatz.dump().substr(0, 40);
    if (!f.ok) {
      EXPECT_EQ(r.fehler->code, f.code);
    }
  }
  EXPECT_EQ(merken(liste, "o0000000001", Json::array()).fehler->de, "zusatz muss ein Objekt sein.");
  EXPECT_EQ(merken(liste, "konto", mit(4097)).fehler->de, "zusatz ist zu groß (höchstens 4 KB).");
  // The saved file is pretty-printed with nested keys sorted, so "x" comes before "y".
  EXPECT_NE(listendatei().find("\"a\": {\n          \"x\": 2,"), std::string::npos);
  // Storing an empty object clears the entry's zusatz.
  EXPECT_TRUE(merken(liste, "o0000000001", Json::object()).ok);
  EXPECT_EQ(liste.datei.ordner[1].zusatz, json::object());
}

// Names are normalised as in name_normalisieren, with the limit counted in characters, so 80 'ü'
// pass. A blank name or 81 characters gives "name".
TEST_F(Listenaenderungen, Umbenennen) {
  listenordner("daten/Uni", "o0000000001");
  std::string lang80, lang81(81, 'x');
  for (int i = 0; i < 80; ++i) lang80 += "ü";
  EXPECT_TRUE(umbenennen(liste, "o0000000001", "  Lineare\tAlgebra ").ok);
  EXPECT_EQ(liste.datei.ordner[1].name, "Lineare Algebra");
  EXPECT_TRUE(umbenennen(liste, "o0000000001", lang80).ok);
  EXPECT_EQ(liste.datei.ordner[1].name, lang80);
  for (const std::string& schlecht : {std::string("   "), lang81}) {
    auto r = umbenennen(liste, "o0000000001", schlecht);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fehler->code, "name");
    EXPECT_EQ(r.fehler->de, "Der Name braucht 1 bis 80 Zeichen.");
  }
  // The name is checked before the id lookup, so an unknown id with a blank name still reports
  // "name".
  EXPECT_EQ(umbenennen(liste, "o9999999999", "   ").fehler->code, "name");
  EXPECT_TRUE(umbenennen(liste, "konto", "Mein Konto").ok);
  EXPECT_EQ(liste.datei.ordner[0].name, "Mein Konto");
  // Renaming changes only the list; the folder on disk keeps its name.
  EXPECT_TRUE(heim.da("daten/Uni"));
}

}  // namespace
}  // namespace kelbo

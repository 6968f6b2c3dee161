#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "gemeinsam/verschachtelt.hpp"
#include "ordnerliste/datei.hpp"
#include "ordnerwahl/konfig.hpp"
#include "ordnerwahl/marke.hpp"
#include "speicher/speicher_wache.hpp"

// The strict readers of every stored record, side by side: the list, the folder choice, the
// marker and the storage guard's state read one JSON value and nothing around it.
namespace kelbo {
namespace {

TEST(StrengesLesen, JederLeserNimmtNurGenauEinenWert) {
  using namespace std::string_literals;
  struct Leser {
    const char* name;
    std::string gut;  // a readable file, beginning with "{"
    std::function<bool(std::string_view)> liest;
  };
  const Leser leser[] = {
      {"Datei", R"({"v": 1, "aktiv": "konto", "ordner": [{"id": "konto", "art": "konto", "angelegt": 1}]})",
       [](std::string_view t) { return datei_lesen(t).ok(); }},
      {"Konfig", R"({"v": 1, "wurzel": null, "vermerke": [], "verlassen": []})",
       [](std::string_view t) { return konfig_lesen(t).ok(); }},
      {"Marke", R"({"v": 1, "status": "liste", "am": 1, "id": "o0000000001"})",
       [](std::string_view t) { return marke_aus_text(t).ok(); }},
      {"SpeicherStand", R"({"idb": 1, "local_storage": true, "zeit": "1", "ordner": "/x"})",
       [](std::string_view t) { return speicher_stand_lesen(t).has_value(); }},
  };
  const std::string bom = "\xEF\xBB\xBF";
  for (const auto& l : leser) {
    const std::string rest = l.gut.substr(1);
    const std::string lesbar[] = {
        l.gut,
        " \t\r\n" + l.gut + "\n\r\t ",
        // A member that no record names is skipped, however deep it nests.
        R"({"fremd": )" + test::verschachtelt(300000, false) + ", " + rest,
        R"({"fremd": )" + test::verschachtelt(300000, true) + ", " + rest,
    };
    const std::string unlesbar[] = {
        bom + l.gut,
        bom + " " + l.gut,
        l.gut + bom,
        l.gut + "\0"s,
        l.gut + "\0garbage"s,
        "\0"s + l.gut,
        "{\0"s + rest,
        l.gut + " x",
        l.gut + l.gut,
    };
    for (const auto& t : lesbar) EXPECT_TRUE(l.liest(t)) << l.name << ": " << t.substr(0, 40);
    for (const auto& t : unlesbar) EXPECT_FALSE(l.liest(t)) << l.name << ": " << t;
  }
}

}  // namespace
}  // namespace kelbo

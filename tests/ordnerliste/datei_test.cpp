/*
 * Tests datei_text and datei_lesen of the folder list: the exact text written, a round trip, input
 * that must be refused, and input that is read with defaults.
 */
#include "ordnerliste/datei.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(Datei, SchreibtDieGenaueForm) {
  Datei d;
  d.aktiv = "konto";
  Eintrag konto{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 5, nlohmann::json::object()};
  Eintrag lokal{"o0123456789", Eintragsart::lokal, "Uni", "/daten/Uni", 7, nlohmann::json::parse(R"({"b": 1, "a": {"d": 2, "c": []}})")};
  d.ordner = {konto, lokal};
  // The text has a two-space indent, no final newline and a fixed member order. An absent name and
  // pfad and an empty zusatz are left out, and zusatz keys are sorted at every depth: b, a becomes
  // a, b and d, c becomes c, d.
  EXPECT_EQ(datei_text(d),
            "{\n"
            "  \"v\": 1,\n"
            "  \"aktiv\": \"konto\",\n"
            "  \"ordner\": [\n"
            "    {\n"
            "      \"id\": \"konto\",\n"
            "      \"art\": \"konto\",\n"
            "      \"angelegt\": 5\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"o0123456789\",\n"
            "      \"art\": \"lokal\",\n"
            "      \"name\": \"Uni\",\n"
            "      \"pfad\": \"/daten/Uni\",\n"
            "      \"angelegt\": 7,\n"
            "      \"zusatz\": {\n"
            "        \"a\": {\n"
            "          \"c\": [],\n"
            "          \"d\": 2\n"
            "        },\n"
            "        \"b\": 1\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  auto zurueck = datei_lesen(datei_text(d));
  ASSERT_TRUE(zurueck);
  // The text holds "v": 1 although v was never set before writing, so d is brought in line before
  // it is compared with what was read back.
  d.v = 1;
  EXPECT_EQ(*zurueck, d);
}

TEST(Datei, UnlesbareDateien) {
  // Refused: broken or trailing text, a top level that is not an object, a missing or null id, and
  // duplicate keys at the top or in an entry. Also refused are a wrong type or null, angelegt that
  // is negative, fractional or beyond 64 bits, and v beyond 32 bits.
  const char* faelle[] = {
      "{",
      R"({"v": 1} x)",
      R"([1, "konto", []])",
      R"({"ordner": [{"art": "lokal"}]})",                     // entry without id
      R"({"ordner": [{"id": null}]})",
      R"({"aktiv": "konto", "aktiv": "konto"})",
      R"({"ordner": [{"id": "konto", "id": "konto"}]})",
      R"({"ordner": [{"id": "konto", "zusatz": null}]})",
      R"({"ordner": [{"id": "konto", "zusatz": []}]})",
      R"({"ordner": [{"id": "konto", "art": null}]})",
      R"({"ordner": [{"id": "konto", "angelegt": -1}]})",
      R"({"ordner": [{"id": "konto", "angelegt": 1.5}]})",
      R"({"ordner": [{"id": "konto", "angelegt": 18446744073709551616}]})",
      R"({"ordner": [{"id": "konto", "angelegt": "5"}]})",
      R"({"v": 4294967296})",
      R"({"v": null})",
      R"({"aktiv": null})",
      R"({"ordner": {}})",
      R"({"ordner": null})",
      R"({"ordner": [{"id": "konto"}, 3]})",
  };
  for (const char* f : faelle) EXPECT_FALSE(datei_lesen(f)) << f;
}

TEST(Datei, LesbareBesonderheiten) {
  // Duplicates are allowed inside an unknown member and inside zusatz, where the last value wins;
  // missing or null members take empty defaults.
  auto d = datei_lesen(R"({"neu": {"x": 1, "x": 2}, "ordner": [
      {"id": "o0123456789", "name": null, "pfad": null, "fremd": [1], "zusatz": {"k": 1, "k": 2}}]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->v, 0u);
  EXPECT_EQ(d->aktiv, "");
  ASSERT_EQ(d->ordner.size(), 1u);
  const auto& e = d->ordner[0];
  EXPECT_EQ(e.art, Eintragsart::keine);
  EXPECT_FALSE(e.name);
  EXPECT_FALSE(e.pfad);
  EXPECT_EQ(e.angelegt, 0u);
  EXPECT_EQ(e.zusatz, nlohmann::json::parse(R"({"k": 2})"));
  // Unknown members are gone on the next write.
  EXPECT_EQ(datei_text(*d).find("fremd"), std::string::npos);
}

}  // namespace
}  // namespace kelbo

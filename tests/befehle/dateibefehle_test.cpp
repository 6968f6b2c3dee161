/*
 * Checks the file command bodies as the bridge runs them: the epoch check before and after a
 * switch, the order in which ordner_schreiben checks its headers and body, argument errors, and
 * the failure of every command once the active folder loses its marker. The Befehle fixture wraps
 * the stat call, which takes JSON arguments, and a raw write, which takes the headers and the body
 * separately.
 */
#include "befehle/dateibefehle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gemeinsam/befehlsumgebung.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;

// The command bodies with their frame: arguments, `Sperre`, epoch, active root.
class Befehle : public ::testing::Test, public test::Befehlsumgebung {
 protected:
  Ergebnis<Antwort> stat(Json args) {
    return test::ausfuehren(befehl_ordner_stat(kontext, Aufruf{"ordner_stat", std::move(args), {}}));
  }
  // The write command reads its path and epoch from the headers, so the body can be raw bytes or,
  // to test refusals, JSON.
  Ergebnis<Antwort> schreiben_roh(std::vector<std::pair<std::string, std::string>> kopf, Koerper k) {
    return test::ausfuehren(befehl_ordner_schreiben(kontext, Aufruf{"ordner_schreiben", std::move(k), std::move(kopf)}));
  }
};

TEST_F(Befehle, EpocheVorUndNachDemWechsel) {
  const std::string gewechselt_text(TEXT_GEWECHSELT);
  // Before any switch the epoch is 1: a missing, null or matching epoch passes, and an epoch from
  // the future is refused with the switch text.
  EXPECT_TRUE(stat({{"path", ""}}).ok());
  EXPECT_TRUE(stat({{"path", ""}, {"epoche", 1}}).ok());
  EXPECT_TRUE(stat({{"path", ""}, {"epoche", nullptr}}).ok());
  EXPECT_EQ(stat({{"path", ""}, {"epoche", 2}}).fehler(), gewechselt_text);

  // After a switch to 2, only 2 passes, and even a missing epoch is refused, so a caller that
  // sends no epoch only works until the first switch.
  gewechselt(2);
  EXPECT_EQ(stat({{"path", ""}, {"epoche", 1}}).fehler(), gewechselt_text);
  EXPECT_EQ(stat({{"path", ""}}).fehler(), gewechselt_text);
  EXPECT_TRUE(stat({{"path", ""}, {"epoche", 2}}).ok());

  // A header that is not a number counts as no epoch.
  Bytes b{'x'};
  EXPECT_EQ(schreiben_roh({{"x-kelbo-pfad", "a.txt"}, {"x-kelbo-epoche", "zwei"}}, b).fehler(), gewechselt_text);
  EXPECT_EQ(schreiben_roh({{"x-kelbo-pfad", "a.txt"}, {"x-kelbo-epoche", "1"}}, b).fehler(), gewechselt_text);
  // Spaces around the number are accepted: " 2 " is read as epoch 2 and the write goes through.
  auto r = schreiben_roh({{"x-kelbo-pfad", "a.txt"}, {"x-kelbo-epoche", " 2 "}}, b);
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_EQ(lesen("a.txt"), "x");
}

TEST_F(Befehle, SchreibenPrueftKopfVorDemKoerper) {
  // With neither a path header nor a byte body, the missing path is reported first. With the path
  // present, a JSON body is refused.
  EXPECT_EQ(schreiben_roh({}, Json::object()).fehler(), "Kein Pfad");
  EXPECT_EQ(schreiben_roh({{"x-kelbo-pfad", "a.txt"}}, Json::object()).fehler(), "Erwartet die Datei als rohe Bytes");
  // The path header is percent-decoded, so %20a.txt writes a file named " a.txt", and the answer's
  // size counts the two body bytes.
  auto r = schreiben_roh({{"x-kelbo-pfad", "%20a.txt"}}, Bytes{'1', '2'});
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_EQ(std::get<Json>(*r)["size"], 2);
  EXPECT_EQ(lesen(" a.txt"), "12");
}

TEST_F(Befehle, ArgumenteUndAktiverOrdner) {
  EXPECT_THAT(stat(Json::object()).fehler(), ::testing::HasSubstr("missing required key path"));
  // ordner_lesen wants JSON arguments, so a byte payload is refused before any path is looked at.
  auto lesen_roh = test::ausfuehren(befehl_ordner_lesen(kontext, Aufruf{"ordner_lesen", Bytes{1}, {}}));
  EXPECT_THAT(lesen_roh.fehler(), ::testing::HasSubstr("bytes payload"));

  schreiben("k.txt", "inhalt");
  auto gelesen = test::ausfuehren(befehl_ordner_lesen(kontext, Aufruf{"ordner_lesen", Json{{"path", "k.txt"}}, {}}));
  ASSERT_TRUE(gelesen.ok());
  EXPECT_EQ(std::get<Bytes>(*gelesen), Bytes({'i', 'n', 'h', 'a', 'l', 't'}));
  // A null recursive flag is accepted as an argument, and the refusal comes from the target being
  // a file.
  auto rm = test::ausfuehren(
      befehl_ordner_rmdir(kontext, Aufruf{"ordner_rmdir", Json{{"path", "k.txt"}, {"recursive", nullptr}}, {}}));
  EXPECT_EQ(rm.fehler(), "ist kein Ordner");

  // Without its marker the chosen folder is unreachable: its text ends every command.
  fs::remove(*this / ".kelbo-ordner.json");
  EXPECT_THAT(stat({{"path", "k.txt"}}).fehler(), ::testing::HasSubstr("Kelbos Marke fehlt"));
}

}  // namespace
}  // namespace kelbo

/*
 * Tests aktive_wurzel over a list with the account entry and one local entry "Uni" at daten/Uni,
 * which is open. The result is the canonical path of the open folder. The folder is found by its
 * marker even after a rename, which updates and writes the list. An unreachable folder gives an
 * error, and an open account entry gives the account's Documents/Kelbo.
 */
#include "ordnerliste/aktive_wurzel.hpp"

#include <gtest/gtest.h>

#include "gemeinsam/testheim.hpp"
#include "ordnerliste/liste.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"

namespace kelbo {
namespace {

class AktiveWurzel : public ::testing::Test {
 protected:
  test::Testheim heim;
  Verzeichnisse v = heim.verzeichnisse();
  Wahl wahl{Konfig{}};
  Liste liste{heim / "konfig/ordnerliste.json",
              Datei{1, "o0000000001",
                    {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 1, nlohmann::json::object()},
                     Eintrag{"o0000000001", Eintragsart::lokal, "Uni", heim / "daten/Uni", 2, nlohmann::json::object()}}}};
};

TEST_F(AktiveWurzel, OffenerLokalerOrdner) {
  heim.ordner("daten/Uni");
  ASSERT_TRUE(marke_liste_schreiben(heim / "daten/Uni", "o0000000001"));
  auto r = aktive_wurzel(liste, wahl, v);
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(*r, kanonisch(heim / "daten/Uni"));
  // Nothing changed, so the list file is not written.
  EXPECT_FALSE(heim.da("konfig/ordnerliste.json"));
}

TEST_F(AktiveWurzel, UmbenannterOrdnerWirdGefundenUndGespeichert) {
  heim.ordner("daten/Uni neu");
  // Only the renamed folder carries the entry's marker; daten/Uni does not exist.
  ASSERT_TRUE(marke_liste_schreiben(heim / "daten/Uni neu", "o0000000001"));
  auto r = aktive_wurzel(liste, wahl, v);
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(*r, kanonisch(heim / "daten/Uni neu"));
  EXPECT_EQ(liste.datei.ordner[1].pfad, kanonisch(heim / "daten/Uni neu"));
  EXPECT_EQ(heim.lesen("konfig/ordnerliste.json"), datei_text(liste.datei));
}

TEST_F(AktiveWurzel, VerschwundenerOrdnerFaelltNichtAufsKontoZurueck) {
  auto r = aktive_wurzel(liste, wahl, v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Der Kelbo-Ordner „Uni“ ist nicht erreichbar: " + heim / "daten/Uni");
  // The error names the entry and its stored path, and no account folder is created in its place.
  EXPECT_FALSE(heim.da("Documents/Kelbo"));
}

TEST_F(AktiveWurzel, KontoOffen) {
  liste.datei.aktiv = "konto";
  auto r = aktive_wurzel(liste, wahl, v);
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(*r, kanonisch(heim / "Documents/Kelbo"));
}

}  // namespace
}  // namespace kelbo

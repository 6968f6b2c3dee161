// The commands on a disk that fails: the account's data folder and the list file lie on the
// FUSE file system of tests/werkzeug, which breaks chosen calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "befehle/dateibefehle.hpp"
#include "befehle/listenbefehle.hpp"
#include "befehle/wahlbefehle.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "gemeinsam/fuse_platte.hpp"
#include "gemeinsam/sonderdateien.hpp"
#include "gemeinsam/testheim.hpp"
#include "grund/systemfehler.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;

class Plattenfehler : public ::testing::Test, public test::Zustandsattrappen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platte.eingehaengt()) << "the FUSE helper did not mount (it needs /dev/fuse, root and python3-fusepy)";
    ASSERT_TRUE(ordner_anlegen_mit_marke(wurzel, false));
    for (const char* name : {"a.md", "b.md", "c.md"}) schreiben("Kurs/" + std::string(name), name);
    schreiben("oben.md", "oben");
  }

  void schreiben(const std::string& rel, const std::string& inhalt) const {
    fs::create_directories(fs::path(wurzel + "/" + rel).parent_path());
    std::ofstream(wurzel + "/" + rel, std::ios::binary) << inhalt;
  }
  std::vector<std::string> temporaere() const {
    std::vector<std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(platte.pfad()))
      if (e.path().filename().string().starts_with(".kelbo-tmp-")) t.push_back(e.path());
    return t;
  }
  // The answer's JSON, or the refusal's text as a JSON string; never waits for good.
  Json rufen(laufzeit::Aufgabe<Ergebnis<Antwort>> (*befehl)(Kontext&, Aufruf), Koerper koerper,
             std::vector<std::pair<std::string, std::string>> koepfe = {}) {
    return test::ohne_haengen([&] {
      auto r = test::ausfuehren(befehl(kontext, Aufruf{"test", std::move(koerper), std::move(koepfe)}));
      if (!r) return Json(r.fehler());
      return std::get<Json>(*r);
    });
  }

  test::FusePlatte platte{false, test::FusePlatte::Mit::regeln_direct_io};
  test::Testheim heim;
  const std::string wurzel = platte / "Kelbo";
  Wahl wahl{heim / "konfig/ordner.json", Konfig{1, wurzel, {}, {}}};
  Liste liste{platte / "konfig/ordnerliste.json",
              Datei{1, "konto", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 1, Json::object()}}}};
  Verzeichnisse verzeichnisse = heim.verzeichnisse();
  Kontext kontext{wache, beenden, beobachter, wahl, sperre, liste, dienste, ereignisse, verzeichnisse};
};

TEST_F(Plattenfehler, AbgebrochenesAuflistenIstEinFehler) {
  platte.regeln(R"([{"op":"readdir","pfad":"/Kelbo/Kurs","fehler":5}])");
  EXPECT_EQ(rufen(&befehl_ordner_readdir, Json{{"path", "Kurs"}}), Json(systemfehler(EIO)));
  Json oben = rufen(&befehl_ordner_readdir, Json{{"path", ""}});
  ASSERT_TRUE(oben.is_object()) << oben;
  EXPECT_EQ(oben["files"].size(), 3u) << oben;  // the marker, Kurs, oben.md
  EXPECT_EQ(sperre.leser(), 0u);
}

// A switch whose source cannot be listed in full copies nothing for good: the old folder stays
// the account's, unmarked as left, and the choice file is not written.
TEST_F(Plattenfehler, WechselMitAbgebrochenemAuflistenScheitert) {
  heim.ordner("Neu");
  dienste.ordner_antwort = heim / "Neu";
  Json w = rufen(&befehl_ordner_waehlen, Json::object());
  ASSERT_TRUE(w.is_object() && w.contains("token")) << w;
  platte.regeln(R"([{"op":"readdir","pfad":"/Kelbo/Kurs","fehler":5}])");
  Json r = rufen(&befehl_ordner_wechseln, Json{{"token", w["token"]}, {"bestaetigt", w["bestaetigung"]}});
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_EQ(r["fehler"], wurzel + "/Kurs: " + systemfehler(EIO)) << r;
  platte.regeln("[]");
  auto marke = marke_lesen(wurzel);
  ASSERT_TRUE(marke);
  EXPECT_EQ(marke->status, Markenstatus::aktiv);
  EXPECT_EQ(wahl.konfig.wurzel, wurzel);
  EXPECT_FALSE(heim.da("konfig/ordner.json"));
}

// A disk that takes no byte ends each write with an error instead of asking it again for ever,
// and lets go of what the write held.
TEST_F(Plattenfehler, SchreibenDasNichtsNimmtEndetMitFehler) {
  platte.regeln(R"([{"op":"write","antwort":0}])");
  Json r = rufen(&befehl_ordner_schreiben, Bytes{'n', 'e', 'u'}, {{"x-kelbo-pfad", "Kurs/a.md"}});
  EXPECT_EQ(r, Json(systemfehler(EIO)));
  EXPECT_EQ(sperre.leser(), 0u);

  // The list file is written under the list's mutex: the list still answers afterwards.
  Json u = rufen(&befehl_ordner_umbenennen, Json{{"id", "konto"}, {"name", "Studium"}});
  ASSERT_TRUE(u.is_object()) << u;
  EXPECT_EQ(u["ok"], false) << u;
  EXPECT_EQ(u["fehler"]["code"], "speichern") << u;
  Json l = rufen(&befehl_ordner_liste, Json::object());
  EXPECT_TRUE(l.is_object()) << l;

  platte.regeln("[]");
  std::ifstream alt(wurzel + "/Kurs/a.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alt), {}), "a.md");
  EXPECT_EQ(temporaere(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelbo

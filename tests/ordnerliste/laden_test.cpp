/*
 * Tests start-up loading in a temporary home: wahl_laden reads the choice from ordner.json, then
 * liste_laden reads ordnerliste.json in the same config folder and repairs it. The list is written
 * when repair changed it or none was there. Text that cannot be read is set aside beside it, with
 * ".kaputt-" and the jetzt value added to its name, and is reported on stderr. A list path that is
 * a folder, or an unusable config folder, leaves the disk untouched, and the list lives in memory.
 * Further cases cover the open entry's folder, write failures and oversized files.
 */
#include "ordnerliste/laden.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "gemeinsam/bindung.hpp"
#include "gemeinsam/testheim.hpp"
#include "gemeinsam/verschachtelt.hpp"
#include "grund/kennung.hpp"
#include "ordnerliste/liste.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/konfig.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"

namespace kelbo {
namespace {

class Laden : public ::testing::Test {
 protected:
  test::Testheim heim;
  const std::string konfig = std::string(".config/") + KENNUNG;
  const std::string liste_rel = konfig + "/ordnerliste.json";

  // Returns 0 when stat fails; equal values before and after show that the file was not replaced
  // by a new one.
  ino_t inode(const std::string& rel) {
    struct stat st;
    return ::stat((heim / rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The choice must be loaded first, since liste_laden takes it; it is kept in the member for
  // later checks. jetzt becomes the angelegt of new entries and part of the names of set-aside
  // files.
  std::unique_ptr<Liste> laden(std::uint64_t jetzt = 1700000000000) {
    auto v = heim.verzeichnisse();
    wahl = wahl_laden(v);
    return liste_laden(v, *wahl, jetzt);
  }
  std::unique_ptr<Wahl> wahl;
};

TEST_F(Laden, ErsterStartSchreibtFrischeListe) {
  testing::internal::CaptureStderr();
  auto l = laden(42);
  // A first start prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(wahl->pfad, heim / konfig + "/ordner.json");
  EXPECT_EQ(wahl->konfig, Konfig{});
  EXPECT_FALSE(wahl->laeuft);
  EXPECT_EQ(l->pfad, heim / liste_rel);
  EXPECT_EQ(l->epoche, 1u);
  EXPECT_FALSE(l->gewechselt);
  EXPECT_EQ(l->datei.aktiv, "konto");
  ASSERT_EQ(l->datei.ordner.size(), 1u);
  EXPECT_EQ(l->datei.ordner[0].angelegt, 42u);
  // The fresh list is on disk in exactly the form datei_text gives.
  EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));
}

TEST_F(Laden, ByteOrderMarkOderNulMachenDieListeUnlesbar) {
  using namespace std::string_literals;
  const std::string gut = R"({"v": 1, "aktiv": "konto", "ordner": [{"id": "konto", "art": "konto", "angelegt": 5}]})";
  const std::string faelle[] = {"\xEF\xBB\xBF" + gut, gut + "\0garbage"s, gut + "\0"s};
  std::uint64_t jetzt = 1000;
  for (const auto& f : faelle) {
    heim.schreiben(liste_rel, f);
    testing::internal::CaptureStderr();
    // jetzt goes 1001, 1002, 1003, so each case sets its file aside under its own name, and the
    // fresh account entry carries that value.
    auto l = laden(++jetzt);
    const std::string beiseite = liste_rel + ".kaputt-" + std::to_string(jetzt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("beiseitegelegt als " + heim / beiseite), std::string::npos);
    EXPECT_EQ(heim.lesen(beiseite), f);
    ASSERT_EQ(l->datei.ordner.size(), 1u);
    EXPECT_EQ(l->datei.ordner[0].angelegt, jetzt);
  }
}

TEST_F(Laden, ZuTieferZusatzWirdWieEinZuGrosserGeleert) {
  // 2045 arrays in {"t":...} take exactly 4096 bytes, the most a zusatz may hold.
  std::string tiefster = R"({"t":)" + std::string(2045, '[') + std::string(2045, ']') + "}";
  ASSERT_EQ(tiefster.size(), 4096u);
  struct Fall {
    std::string zusatz;
    bool geleert;
  };
  // The 4096-byte zusatz is kept and the file is left as it was. The two 100000-deep ones are
  // emptied to {} and the list is rewritten. In every case name and angelegt survive and nothing
  // is printed.
  const Fall faelle[] = {
      {tiefster, false},
      {R"({"t":)" + test::verschachtelt(100000, false) + "}", true},
      {R"({"t":)" + test::verschachtelt(100000, true) + "}", true},
  };
  for (const auto& f : faelle) {
    const std::string text = R"({"v": 1, "aktiv": "konto", "ordner": [{"id": "konto", "art": "konto", "name": "Mein Konto", )"
                             R"("angelegt": 5, "zusatz": )" + f.zusatz + "}]}";
    heim.schreiben(liste_rel, text);
    testing::internal::CaptureStderr();
    auto l = laden();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(l->datei.ordner.size(), 1u);
    const auto& e = l->datei.ordner[0];
    EXPECT_EQ(e.name, "Mein Konto");
    EXPECT_EQ(e.angelegt, 5u);
    if (f.geleert) {
      EXPECT_EQ(e.zusatz, nlohmann::json::object());
      EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));
    } else {
      // The input has one key and no spaces, so its compact sorted form must equal it.
      EXPECT_EQ(json_kompakt(json_sortiert(e.zusatz)), f.zusatz);
      EXPECT_EQ(heim.lesen(liste_rel), text);
    }
  }
}

TEST_F(Laden, UnlesbareListeWirdBeiseitegelegt) {
  heim.schreiben(liste_rel, "{");
  testing::internal::CaptureStderr();
  auto l = laden(1234);
  const std::string beiseite = heim / liste_rel + ".kaputt-1234";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als " + beiseite + "\n");
  EXPECT_EQ(heim.lesen(liste_rel + ".kaputt-1234"), "{");
  // A fresh list replaces the broken one at the old path.
  EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));
  EXPECT_EQ(l->datei.ordner.size(), 1u);
}

TEST_F(Laden, UnlesbarerPfadBleibtUnberuehrt) {
  // The list path is a folder: it cannot be read, but it is neither set aside nor reported, and
  // the default list stays in memory.
  heim.ordner(liste_rel + "/drin");
  testing::internal::CaptureStderr();
  auto l = laden();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(l->datei.ordner.size(), 1u);
  EXPECT_TRUE(heim.da(liste_rel + "/drin"));
  EXPECT_FALSE(heim.da(liste_rel + ".kaputt-1700000000000"));
}

TEST_F(Laden, GueltigeReparierteListeWirdNichtGeschrieben) {
  // Already in repaired form, so loading changes nothing, and the unchanged inode shows there was
  // no rewrite.
  Datei d{1, "konto", {Eintrag{"konto", Eintragsart::konto, "Konto", std::nullopt, 5, nlohmann::json::object()}}};
  heim.schreiben(liste_rel, datei_text(d));
  auto vorher = inode(liste_rel);
  auto l = laden();
  EXPECT_EQ(inode(liste_rel), vorher);
  EXPECT_EQ(l->datei, d);
}

TEST_F(Laden, ReparaturWirdGeschrieben) {
  // The open entry has no art and only a relative pfad, and the file has no v. After repair aktiv
  // is konto and the repaired list is on disk.
  heim.schreiben(liste_rel, R"({"aktiv": "o0000000001", "ordner": [{"id": "o0000000001", "pfad": "rel"}]})");
  auto l = laden(7);
  EXPECT_EQ(l->datei.aktiv, "konto");
  EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));
}

// The same under a second path to the account's folder: the open entry becomes "konto".
TEST_F(Laden, OffenerEintragAufDemKontoordnerUnterZweitemPfadWirdKonto) {
  heim.ordner("Documents/Kelbo/Uni");
  test::Bindung zweit(heim / "Documents/Kelbo", heim / "Zweitpfad");
  ASSERT_TRUE(zweit.da) << "bind mounts need root";
  // Both the second path itself and a folder below it are tried. This needs a bind mount, so
  // without root the test fails here.
  for (const char* ort : {"Zweitpfad", "Zweitpfad/Uni"}) {
    ASSERT_TRUE(marke_liste_schreiben(heim / ort, "o0000000001"));
    Datei d{1, "o0000000001", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 5, nlohmann::json::object()},
                               Eintrag{"o0000000001", Eintragsart::lokal, "Uni", heim / ort, 6, nlohmann::json::object()}}};
    heim.schreiben(liste_rel, datei_text(d));
    auto l = laden();
    EXPECT_EQ(l->datei.aktiv, "konto") << ort;
    // The text on disk is checked too, so the change was written.
    EXPECT_NE(heim.lesen(liste_rel).find("\"aktiv\": \"konto\""), std::string::npos) << ort;
  }
}

TEST_F(Laden, OffenerEintragImKontoordnerWirdKonto) {
  heim.ordner("Documents/Kelbo/Uni");
  ASSERT_TRUE(marke_liste_schreiben(heim / "Documents/Kelbo/Uni", "o0000000001"));
  Datei d{1, "o0000000001", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 5, nlohmann::json::object()},
                             Eintrag{"o0000000001", Eintragsart::lokal, "Uni", heim / "Documents/Kelbo/Uni", 6, nlohmann::json::object()}}};
  heim.schreiben(liste_rel, datei_text(d));
  auto l = laden();
  EXPECT_EQ(l->datei.aktiv, "konto");
  EXPECT_NE(heim.lesen(liste_rel).find("\"aktiv\": \"konto\""), std::string::npos);
}

TEST_F(Laden, VerschobenerOffenerEintragWirdNachgefuehrt) {
  heim.ordner("daten/Uni 2");
  // Only "Uni 2" carries the marker; the entry still names "Uni".
  ASSERT_TRUE(marke_liste_schreiben(heim / "daten/Uni 2", "o0000000001"));
  Datei d{1, "o0000000001", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 5, nlohmann::json::object()},
                             Eintrag{"o0000000001", Eintragsart::lokal, "Uni", heim / "daten/Uni", 6, nlohmann::json::object()}}};
  heim.schreiben(liste_rel, datei_text(d));
  auto l = laden();
  EXPECT_EQ(l->datei.aktiv, "o0000000001");
  // The entry follows to the canonical new path, aktiv stays, and the list is rewritten.
  EXPECT_EQ(l->datei.ordner[1].pfad, kanonisch(heim / "daten/Uni 2"));
  EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));
}

TEST_F(Laden, FehlenderOffenerOrdnerBleibtOffen) {
  Datei d{1, "o0000000001", {Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 5, nlohmann::json::object()},
                             Eintrag{"o0000000001", Eintragsart::lokal, "Uni", heim / "weg/Uni", 6, nlohmann::json::object()}}};
  heim.schreiben(liste_rel, datei_text(d));
  auto vorher = inode(liste_rel);
  auto l = laden();
  EXPECT_EQ(l->datei.aktiv, "o0000000001");
  // The same inode: the list is not rewritten while the folder is missing.
  EXPECT_EQ(inode(liste_rel), vorher);
}

TEST_F(Laden, SchreibfehlerWirdGemeldet) {
  // Reading finds nothing there (a missing list), but nothing can be created under /proc.
  ::setenv("XDG_CONFIG_HOME", "/proc/kelbo-gibt-es-nicht", 1);
  testing::internal::CaptureStderr();
  auto l = laden();
  const std::string text = testing::internal::GetCapturedStderr();
  // rfind at 0 checks that the message begins the captured text; the os error part carries the
  // reason.
  EXPECT_EQ(text.rfind("Kelbo-Desktop: Liste der Kelbo-Ordner nicht geschrieben — ", 0), 0u) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos);
  // Loading still returns the default list.
  EXPECT_EQ(l->datei.ordner.size(), 1u);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Laden, NichtLesbarerKonfigurationsordnerWirdNichtBeschrieben) {
  // With .config a file, no config folder can be made below it; the file keeps its text and
  // nothing is printed.
  heim.schreiben(".config", "eine Datei, kein Ordner");
  testing::internal::CaptureStderr();
  auto l = laden();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(heim.lesen(".config"), "eine Datei, kein Ordner");
  EXPECT_EQ(l->datei.ordner.size(), 1u);
}

TEST_F(Laden, OhneKonfigurationsordnerNurImSpeicher) {
  Verzeichnisse v;  // nothing can be determined
  auto w = wahl_laden(v);
  auto l = liste_laden(v, *w, 5);
  // Neither the choice nor the list has a path, so saving fails with a message instead of writing.
  EXPECT_FALSE(w->pfad);
  EXPECT_FALSE(l->pfad);
  EXPECT_EQ(l->datei.aktiv, "konto");
  auto r = liste_speichern(*l, l->datei);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Kein Ort für die Liste der Kelbo-Ordner");
}

TEST_F(Laden, WahlAusOrdnerJson) {
  heim.schreiben(konfig + "/ordner.json", R"({"v": 1, "wurzel": "/daten/Kelbo", "vermerke": [], "verlassen": [{"pfad": "/alt", "am": 3}]})");
  auto w = wahl_laden(heim.verzeichnisse());
  EXPECT_EQ(w->konfig.wurzel, "/daten/Kelbo");
  ASSERT_EQ(w->konfig.verlassen.size(), 1u);

  // Duplicate keys make the choice unreadable: the default Konfig is used and the file is left as
  // it was.
  heim.schreiben(konfig + "/ordner.json", R"({"wurzel": "/daten/Kelbo", "wurzel": "/x"})");
  EXPECT_EQ(wahl_laden(heim.verzeichnisse())->konfig, Konfig{});
  EXPECT_EQ(heim.lesen(konfig + "/ordner.json"), R"({"wurzel": "/daten/Kelbo", "wurzel": "/x"})");
}

TEST_F(Laden, RelativesXdgConfigHomeZaehltNicht) {
  ::setenv("XDG_CONFIG_HOME", "relativ/konfig", 1);
  auto l = laden();
  // The relative value is ignored and the list goes under the home's .config.
  EXPECT_EQ(l->pfad, heim / liste_rel);
  ::unsetenv("XDG_CONFIG_HOME");
}

// Far more than the reader takes, after a record that would read well.
std::string mit_leerraum_ueber_der_grenze(const std::string& gut) { return gut + std::string((65u << 20), ' '); }

// The files beside `pfad` that a write set aside.
std::vector<std::string> beiseitegelegt(const std::string& pfad) {
  // Entries come in directory order, not sorted.
  std::vector<std::string> aus;
  const std::string name = std::filesystem::path(pfad).filename().string() + ".kaputt-";
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(pfad).parent_path()))
    if (e.path().filename().string().starts_with(name)) aus.push_back(e.path().string());
  return aus;
}

// A list or a choice that start-up could not read is set aside, whole, before the first write
// puts a new one in its place.
TEST_F(Laden, NichtGeleseneZustandsdateiWirdVorDemSchreibenBeiseitegelegt) {
  const std::string gute_liste =
      R"({"v": 1, "aktiv": "konto", "ordner": [{"id": "konto", "art": "konto", "angelegt": 5}, )"
      R"({"id": "o0000000001", "art": "lokal", "name": "Uni", "pfad": "/daten/Uni", "angelegt": 6}]})";
  const std::string listenpfad = heim / liste_rel;
  // 65 << 20 spaces, that is 68157440 bytes, follow a list that would read well.
  heim.schreiben(liste_rel, mit_leerraum_ueber_der_grenze(gute_liste));
  testing::internal::CaptureStderr();
  // Loading falls back to the one-entry default without a message and sets nothing aside yet.
  auto l = laden();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(l->datei.ordner.size(), 1u);
  EXPECT_TRUE(beiseitegelegt(listenpfad).empty());

  testing::internal::CaptureStderr();
  // The first write through liste_aendern sets the unread file aside and reports it, then writes
  // the new list.
  auto r = liste_aendern(*l, "konto", [](Datei& d, std::size_t i) {
    d.ordner[i].name = "Neu";
    return std::optional<Meldung>{};
  });
  const std::string fehler = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok);
  auto liste_weg = beiseitegelegt(listenpfad);
  ASSERT_EQ(liste_weg.size(), 1u) << "the unread list was replaced";
  EXPECT_EQ(fehler, "Kelbo-Desktop: die Liste der Kelbo-Ordner war nicht lesbar — beiseitegelegt als " + liste_weg[0] + "\n");
  // The set-aside file is whole: the good list plus all 68157440 spaces.
  EXPECT_EQ(std::filesystem::file_size(liste_weg[0]), gute_liste.size() + (65u << 20));
  // heim.lesen takes a path relative to the home, so the prefix and its slash are cut off.
  EXPECT_EQ(heim.lesen(liste_weg[0].substr(heim.pfad().size() + 1)).substr(0, gute_liste.size()), gute_liste);
  EXPECT_EQ(heim.lesen(liste_rel), datei_text(l->datei));

  const std::string gute_wahl = R"({"v": 1, "wurzel": "/daten/Kelbo", "vermerke": [], "verlassen": []})";
  heim.schreiben(konfig + "/ordner.json", mit_leerraum_ueber_der_grenze(gute_wahl));
  auto w = wahl_laden(heim.verzeichnisse());
  EXPECT_EQ(w->konfig, Konfig{});
  Konfig neu;
  neu.v = 1;
  // Writing a new choice first sets the unread one aside, again whole, and the new one reads back.
  ASSERT_TRUE(konfig_schreiben(*w->pfad, neu));
  auto weg = beiseitegelegt(*w->pfad);
  ASSERT_EQ(weg.size(), 1u) << "the unread choice was replaced";
  EXPECT_EQ(std::filesystem::file_size(weg[0]), gute_wahl.size() + (65u << 20));
  EXPECT_EQ(wahl_laden(heim.verzeichnisse())->konfig, neu);
}

// A marker that cannot be read stays as it is: every write of it fails with the reason.
TEST_F(Laden, NichtLesbareMarkeWirdNichtErsetzt) {
  const std::string gut = R"({"v": 1, "status": "aktiv", "am": 3, "angelegt": 4})";
  // The marker file holds a good record followed by 68157440 spaces.
  heim.schreiben("Daten/.kelbo-ordner.json", mit_leerraum_ueber_der_grenze(gut));
  const std::string ordner = heim / "Daten";
  const auto groesse = std::filesystem::file_size(marke_pfad(ordner));
  Marke m;
  m.v = 1;
  m.status = Markenstatus::aktiv;
  struct Fall {
    const char* was;
    std::function<Ergebnis<void>()> schreiben;
  } faelle[] = {
      {"marke_setzen", [&] { return marke_setzen(ordner, Markenstatus::verlassen, std::nullopt, std::string("/x")); }},
      {"marke_liste_schreiben", [&] { return marke_liste_schreiben(ordner, "o0000000001"); }},
      {"marke_schreiben", [&] { return marke_schreiben(marke_pfad(ordner), m); }},
  };
  // Each of the three writers fails with the same reason and leaves the marker's size unchanged.
  for (const auto& f : faelle) {
    auto r = f.schreiben();
    ASSERT_FALSE(r) << f.was;
    EXPECT_EQ(r.fehler(), "File too large (os error 27)") << f.was;
    EXPECT_EQ(std::filesystem::file_size(marke_pfad(ordner)), groesse) << f.was;
  }
}
}  // namespace
}  // namespace kelbo

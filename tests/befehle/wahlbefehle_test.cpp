/*
 * Runs the folder choice commands (waehlen, wechseln, aufgeben) in a temporary home whose
 * documents folder is Dokumente. A choice answers a befund, the confirmation word it needs and a
 * token. The switch then takes that token and word, checks the folder again, and moves the data,
 * takes the folder over or keeps the current one, writing markers and the choice file. Each test
 * checks the returned JSON, the files on disk and the state left in Wahl.
 */
#include "befehle/wahlbefehle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "beenden/beenden.hpp"
#include "gemeinsam/bindung.hpp"
#include "gemeinsam/dienste_attrappe.hpp"
#include "gemeinsam/testheim.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "ordner/beobachter.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "laufzeit/sperre.hpp"
#include "ordnerwahl/umzug_mitschrift.hpp"

namespace kelbo {
namespace {

using test::Mitschrift;

// Answers true to verlassen for any argument; only needed to build Beenden.
struct Lauf : Laufsteuerung {
  bool verlassen(int) override { return true; }
};

// A fresh home with a documents folder, the application's default data folder made by the
// application itself, and the managed states read from that home.
struct Wechseltest : ::testing::Test {
  test::Testheim heim;
  Verzeichnisse verzeichnisse;
  Mitschrift ereignisse;
  test::DiensteAttrappe dienste;
  Lauf lauf;
  SpeicherWache wache{std::nullopt};
  Beenden beenden{lauf, ereignisse};
  Beobachter beobachter;
  // wahl, liste and k are built in SetUp, after the home is prepared, because Wahl needs the
  // config path that verzeichnisse only has from then on.
  std::unique_ptr<Wahl> wahl;
  Sperre sperre;
  std::unique_ptr<Liste> liste;
  std::unique_ptr<Kontext> k;
  // The default data folder {home}/Dokumente/Kelbo, created with its marker in SetUp.
  std::string vorgabe;

  void SetUp() override {
    // The XDG documents entry must exist before verzeichnisse is read, so that the default folder
    // lies under Dokumente.
    heim.dokumente("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
    heim.ordner("Dokumente");
    verzeichnisse = heim.verzeichnisse();
    // An empty Konfig means no chosen folder, so the account starts in the default; switches write
    // ordner.json in the config folder.
    wahl = std::make_unique<Wahl>(*verzeichnisse.konfig + "/ordner.json", Konfig{});
    // The list has no file and one konto entry.
    liste = std::make_unique<Liste>(std::nullopt, Datei{1, "konto", {Eintrag{"konto", Eintragsart::konto}}});
    k = std::make_unique<Kontext>(
        Kontext{wache, beenden, beobachter, *wahl, sperre, *liste, dienste, ereignisse, verzeichnisse});
    vorgabe = heim / "Dokumente/Kelbo";
    // An ASSERT in SetUp stops the test before its body runs if the default folder cannot be made.
    ASSERT_TRUE(ordner_anlegen_mit_marke(vorgabe, true));
  }

  Json rufen(laufzeit::Aufgabe<Ergebnis<Antwort>> (*befehl)(Kontext&, Aufruf), Json args) {
    Aufruf a{"test", std::move(args), {}};
    // laufzeit::warten blocks until the task is done; a refusal is returned as a JSON string so
    // tests can compare it directly with a message.
    auto r = laufzeit::warten(befehl(*k, std::move(a)));
    if (!r) return Json(r.fehler());
    return std::get<Json>(*r);
  }
  Json waehlen(Json args = Json::object()) { return rufen(&befehl_ordner_waehlen, std::move(args)); }
  Json wechseln(const Json& token, const std::string& wort) {
    return rufen(&befehl_ordner_wechseln, Json{{"token", token}, {"bestaetigt", wort}});
  }
  Json aufgeben(const std::string& wort) { return rufen(&befehl_ordner_aufgeben, Json{{"bestaetigt", wort}}); }
};

TEST_F(Wechseltest, UmzugInLeerenOrdnerEntsorgtDenUnbenutztenAlten) {
  heim.ordner("Neu");
  dienste.ordner_antwort = heim / "Neu";
  // The stub dialog records each request and answers ordner_antwort; an empty Neu gives befund
  // leer and the word umzug.
  Json w = waehlen();
  ASSERT_TRUE(w.is_object()) << w;
  EXPECT_EQ(w["abgebrochen"], false);
  EXPECT_EQ(w["befund"]["art"], "leer");
  EXPECT_EQ(w["bestaetigung"], "umzug");
  EXPECT_EQ(w["alt"], vorgabe);
  ASSERT_EQ(dienste.ordner_anfragen.size(), 1u);
  EXPECT_EQ(dienste.ordner_anfragen[0].titel, "Ordner für Kelbo wählen");
  // The dialog opens at the documents folder.
  EXPECT_EQ(dienste.ordner_anfragen[0].ordner, heim / "Dokumente");

  Json r = wechseln(w["token"], "umzug");
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["pfad"], heim / "Neu");
  EXPECT_EQ(r["alt"], vorgabe);
  // The old default held nothing but its marker, so it is sent to the trash instead of being kept
  // as a left folder.
  EXPECT_EQ(r["papierkorb"], true);
  EXPECT_EQ(r["vermerk"]["art"], "umzug");
  EXPECT_FALSE(heim.da("Dokumente/Kelbo"));
  EXPECT_TRUE(heim.da(".local/share/Trash/files/Kelbo"));
  auto marke = marke_lesen(heim / "Neu");
  ASSERT_TRUE(marke);
  EXPECT_EQ(marke->status, Markenstatus::aktiv);
  EXPECT_EQ(marke->von, vorgabe);
  // The choice file sits in the home's config folder, and what was written there equals Wahl's
  // konfig in memory.
  auto gespeichert = konfig_lesen(heim.lesen(".config/app.kelbo.studium.desktop/ordner.json"));
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->wurzel, heim / "Neu");
  EXPECT_EQ(gespeichert->vermerke.size(), 1u);
  EXPECT_EQ(wahl->konfig, *gespeichert);
  // laeuft is back to false once the switch has finished.
  EXPECT_FALSE(wahl->laeuft.load());
}

// With a real file in the old folder nothing goes to the trash: the file is copied (kopiert 1),
// the original stays, and the old marker turns verlassen, pointing at the new folder.
TEST_F(Wechseltest, AlterOrdnerMitDatenBehaeltAllesUndWirdVerlassen) {
  heim.schreiben("Dokumente/Kelbo/Kurs/notiz.md", "# Notiz");
  heim.ordner("Neu");
  dienste.ordner_antwort = heim / "Neu";
  Json w = waehlen();
  Json r = wechseln(w["token"], "umzug");
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["papierkorb"], false);
  EXPECT_EQ(r["bericht"]["kopiert"], 1);
  EXPECT_EQ(heim.lesen("Neu/Kurs/notiz.md"), "# Notiz");
  EXPECT_EQ(heim.lesen("Dokumente/Kelbo/Kurs/notiz.md"), "# Notiz");
  auto marke = marke_lesen(vorgabe);
  ASSERT_TRUE(marke);
  EXPECT_EQ(marke->status, Markenstatus::verlassen);
  EXPECT_EQ(marke->nach, heim / "Neu");
}

// A folder that already has content gives befund inhalt and asks for uebernahme; sending umzug
// instead is refused with the changed-folder text.
TEST_F(Wechseltest, UebernahmeEntsorgtNieUndVerlangtDasRichtigeWort) {
  heim.schreiben("Alt/Vorhanden.txt", "schon da");
  dienste.ordner_antwort = heim / "Alt";
  Json w = waehlen();
  EXPECT_EQ(w["befund"]["art"], "inhalt");
  EXPECT_EQ(w["bestaetigung"], "uebernahme");
  Json falsch = wechseln(w["token"], "umzug");
  EXPECT_EQ(falsch["ok"], false);
  EXPECT_EQ(falsch["fehler"], "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.");
  // The token is used up whatever the outcome.
  EXPECT_EQ(wechseln(w["token"], "uebernahme"), "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen");

  // A fresh choice yields a new token; taking over keeps the old default on disk.
  Json w2 = waehlen();
  Json r = wechseln(w2["token"], "uebernahme");
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["papierkorb"], false);
  EXPECT_EQ(r["vermerk"]["art"], "uebernahme");
  EXPECT_TRUE(heim.da("Dokumente/Kelbo"));
}

// Only the latest choice is pending: the second waehlen replaces the first, so the first token is
// refused although it was valid when it was handed out.
TEST_F(Wechseltest, NurDerZweiteVonZweiTokensGilt) {
  heim.ordner("A");
  heim.ordner("B");
  dienste.ordner_antwort = heim / "A";
  Json erster = waehlen();
  dienste.ordner_antwort = heim / "B";
  Json zweiter = waehlen();
  EXPECT_NE(erster["token"], zweiter["token"]);
  EXPECT_EQ(wechseln(erster["token"], "umzug"), "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen");
  Json r = wechseln(zweiter["token"], "umzug");
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["pfad"], heim / "B");
}

// The emptiness found at the choice is checked again at the switch, and a file written in between
// makes the switch fail.
TEST_F(Wechseltest, InhaltDerNachDerWahlKamWirdBemerkt) {
  heim.ordner("Neu");
  dienste.ordner_antwort = heim / "Neu";
  Json w = waehlen();
  heim.schreiben("Neu/dazwischen.txt", "x");
  Json r = wechseln(w["token"], "umzug");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["fehler"], "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.");
  EXPECT_FALSE(marke_lesen(heim / "Neu"));  // nothing was written before the re-check
}

// Five files in the old folder force a real copy; the progress hook sets abbrechen on the first
// event, where dateien is 0, while laeuft is true.
TEST_F(Wechseltest, AbbruchLaesstDieWahlUnveraendertUndFuehrtZuFortsetzen) {
  for (int i = 0; i < 5; ++i) heim.schreiben("Dokumente/Kelbo/d" + std::to_string(i), "inhalt");
  heim.ordner("Neu");
  dienste.ordner_antwort = heim / "Neu";
  ereignisse.bei_umzug = [&](const Json& j) {
    if (j["dateien"] == 0) {
      EXPECT_TRUE(wahl->laeuft.load());
      wahl->abbrechen.store(true);
    }
  };
  Json w = waehlen();
  Json r = wechseln(w["token"], "umzug");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["abgebrochen"], true);
  EXPECT_EQ(r["fehler"], "abgebrochen");
  // After the cancel no folder is chosen, both flags are false again, and the new folder keeps a
  // marker in state umzug.
  EXPECT_FALSE(wahl->konfig.wurzel);
  EXPECT_FALSE(wahl->laeuft.load());
  EXPECT_FALSE(wahl->abbrechen.load());
  EXPECT_EQ(marke_lesen(heim / "Neu")->status, Markenstatus::umzug);

  ereignisse.bei_umzug = nullptr;
  // Choosing the same folder again finds that marker, offers fortsetzen, and the switch then
  // completes.
  Json nochmal = waehlen();
  EXPECT_EQ(nochmal["befund"]["art"], "fortsetzen");
  Json fertig = wechseln(nochmal["token"], "umzug");
  EXPECT_EQ(fertig["ok"], true) << fertig;
}

// While laeuft is set, waehlen and aufgeben both refuse at once with the running-switch text.
TEST_F(Wechseltest, WaehlenWaehrendEinWechselLaeuft) {
  wahl->laeuft.store(true);
  EXPECT_EQ(waehlen(), "Ein Ordnerwechsel läuft gerade");
  EXPECT_EQ(aufgeben("aufgeben"), "Ein Ordnerwechsel läuft gerade");
  wahl->laeuft.store(false);
}

// Cancelling the chooser answers {abgebrochen, alt}; a failing chooser fails the command with
// its text, with and without a name, and leaves no pending choice.
TEST_F(Wechseltest, AbbruchUndFehlerDesDialogs) {
  // One round without a name and one with a name and dialog true; both rounds open the dialog.
  const Json ohne_name = Json::object();
  const Json mit_name = Json{{"name", "Neu"}, {"dialog", true}};
  for (const Json& args : {ohne_name, mit_name}) {
    SCOPED_TRACE(args.dump());
    // With neither an answer nor an error set, the stub dialog behaves as cancelled.
    dienste.ordner_fehler.reset();
    dienste.ordner_antwort.reset();
    Json abbruch = waehlen(args);
    ASSERT_TRUE(abbruch.is_object()) << abbruch;
    EXPECT_EQ(abbruch["abgebrochen"], true);
    EXPECT_TRUE(abbruch.contains("alt"));
    EXPECT_FALSE(abbruch.contains("token"));

    dienste.ordner_fehler = "Die Auswahl ist kein Pfad auf diesem Rechner";
    dienste.ordner_antwort = heim / "Dokumente";
    EXPECT_EQ(waehlen(args), "Die Auswahl ist kein Pfad auf diesem Rechner");
    // vorauswahl is read under its mutex; a failed dialog leaves no pending choice.
    std::lock_guard g(wahl->vorauswahl_mutex);
    EXPECT_FALSE(wahl->vorauswahl);
  }
  // Two dialog requests per round over two rounds make four.
  EXPECT_EQ(dienste.ordner_anfragen.size(), 4u);
}

// Naming Kelbo without a dialog points at the current default itself: no dialog opens, the befund
// flags it as a Kelbo folder, and the switch succeeds without a vermerk or a choice file.
TEST_F(Wechseltest, NameOhneDialogBehaeltDenJetzigenOrdner) {
  Json w = waehlen(Json{{"name", "Kelbo"}, {"dialog", false}});
  ASSERT_TRUE(w.is_object()) << w;
  EXPECT_EQ(w["befund"]["pfad"], vorgabe);
  EXPECT_EQ(w["befund"]["kelbo"], true);
  EXPECT_TRUE(dienste.ordner_anfragen.empty());
  Json r = wechseln(w["token"], "umzug");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["pfad"], vorgabe);
  EXPECT_FALSE(r.contains("vermerk"));
  EXPECT_FALSE(heim.da(".config/app.kelbo.studium.desktop/ordner.json"));
}

// Because Dokumente/Uni exists, the choice picks Uni (2), and that folder with its marker is
// created only when the switch runs.
TEST_F(Wechseltest, NameAnBelegtemOrtBekommtFreienNamenUndEntstehtErstBeimWechsel) {
  heim.ordner("Dokumente/Uni");
  Json w = waehlen(Json{{"name", "Uni"}, {"dialog", false}});
  EXPECT_EQ(w["befund"]["pfad"], heim / "Dokumente/Uni (2)");
  EXPECT_FALSE(heim.da("Dokumente/Uni (2)"));
  Json r = wechseln(w["token"], "umzug");
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_TRUE(heim.da("Dokumente/Uni (2)/.kelbo-ordner.json"));
}

using test::Bindung;

// Bind mounts give the default folder and the documents folder second paths. Each case picks
// through one of them, and the verdict must see through it: either it refuses with the given code
// or, in the last case, it keeps the current folder.
TEST_F(Wechseltest, DerJetzigeOrdnerUnterZweitemPfad) {
  heim.ordner("Dokumente/Kelbo/Kurs");
  Bindung zweiter(vorgabe, heim / "zweiter");
  Bindung doku(heim / "Dokumente", heim / "doku2");
  ASSERT_TRUE(zweiter.da && doku.da) << "bind mounts need root";
  struct Fall {
    const char* was;
    Json args;
    std::string pick;
    std::string abgelehnt;  // empty: a verdict that keeps the current folder
  };
  const Fall faelle[] = {
      {"der Ordner selbst", Json::object(), heim / "zweiter", "gleich"},
      {"ein Ordner darin", Json::object(), heim / "zweiter/Kurs", "im_alten"},
      {"der Ordner darueber", Json::object(), heim / "doku2", "enthaelt_alten"},
      {"ein neuer Ordner darin", Json{{"name", "Neu"}}, heim / "zweiter", "im_alten"},
      {"sein Name an seinem Ort", Json{{"name", "Kelbo"}}, heim / "doku2", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    dienste.ordner_antwort = f.pick;
    Json w = waehlen(f.args);
    ASSERT_TRUE(w.is_object()) << w;
    // An empty abgelehnt means the choice resolves to the current default and the switch keeps it
    // without a vermerk.
    if (f.abgelehnt.empty()) {
      EXPECT_EQ(w["befund"]["pfad"], vorgabe) << w;
      EXPECT_EQ(w["bestaetigung"], "umzug");
      Json r = wechseln(w["token"], "umzug");
      EXPECT_EQ(r["ok"], true) << r;
      EXPECT_EQ(r["pfad"], vorgabe);
      EXPECT_FALSE(r.contains("vermerk"));
    } else {
      EXPECT_EQ(w["abgelehnt"]["code"], f.abgelehnt) << w;
    }
  }

  // A choice that names the second path reaches the switch all the same: checked again, it is
  // refused, and the empty folder that the application made stays where it is.
  std::filesystem::remove(vorgabe + "/Kurs");
  {
    // A pending choice is planted by hand (token w1, through the second path, befund leer),
    // bypassing the refusal from waehlen; with Kurs removed, the folder looks empty.
    std::lock_guard g(wahl->vorauswahl_mutex);
    wahl->vorauswahl = Vorauswahl{"w1", heim / "zweiter", false, false, Befundart::leer};
  }
  Json r = wechseln("w1", "umzug");
  EXPECT_EQ(r["ok"], false) << r;
  // The check at switch time recognises the current folder and refuses, so nothing is trashed, the
  // marker stays aktiv and no choice file is written.
  EXPECT_EQ(r["fehler"], "Das ist schon der Ordner von Kelbo.");
  EXPECT_TRUE(heim.da("Dokumente/Kelbo/.kelbo-ordner.json"));
  EXPECT_FALSE(heim.da(".local/share/Trash/files/Kelbo"));
  auto marke = marke_lesen(vorgabe);
  ASSERT_TRUE(marke);
  EXPECT_EQ(marke->status, Markenstatus::aktiv);
  EXPECT_FALSE(heim.da(".config/app.kelbo.studium.desktop/ordner.json"));
}

TEST_F(Wechseltest, AufgebenNurEinesFehlendenGewaehltenOrdners) {
  // The word must match exactly, lowercase included.
  EXPECT_EQ(aufgeben("Aufgeben"), "Aufgeben braucht die Bestätigung");
  Json ohne = aufgeben("aufgeben");
  EXPECT_EQ(ohne["fehler"], "Es ist kein eigener Ordner gewählt — Kelbo arbeitet schon in der Vorgabe.");

  heim.ordner("Stick");
  ASSERT_TRUE(ordner_anlegen_mit_marke(heim / "Stick/Kelbo", true));
  // The chosen folder is set only in memory; it exists and is reachable, so aufgeben refuses.
  wahl->konfig.wurzel = heim / "Stick/Kelbo";
  Json erreichbar = aufgeben("aufgeben");
  EXPECT_EQ(erreichbar["fehler"],
            "Der gewählte Ordner ist erreichbar — aufgeben geht nur, wenn er fehlt. Zum Wechseln „Ordner wählen …“.");

  // With both the chosen folder and the default gone, aufgeben returns to the default and
  // recreates it with a marker that names the folder given up; that folder is recorded as missing
  // and empty.
  std::filesystem::remove_all(heim / "Stick");
  std::filesystem::remove_all(vorgabe);
  Json r = aufgeben("aufgeben");
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["pfad"], vorgabe);
  EXPECT_EQ(r["aufgabe"]["verlassen"], heim / "Stick/Kelbo");
  EXPECT_EQ(r["aufgabe"]["vorhanden"], false);
  EXPECT_EQ(r["aufgabe"]["inhalt"], 0);
  EXPECT_EQ(r["vermerk"]["art"], "aufgeben");
  EXPECT_FALSE(wahl->konfig.wurzel);
  ASSERT_EQ(wahl->konfig.verlassen.size(), 1u);
  auto marke = marke_lesen(vorgabe);
  ASSERT_TRUE(marke);
  EXPECT_EQ(marke->status, Markenstatus::aktiv);
  EXPECT_EQ(marke->von, heim / "Stick/Kelbo");
  EXPECT_FALSE(marke->angelegt);

  // The same folder given up again keeps one record for it.
  wahl->konfig.wurzel = heim / "Stick/Kelbo";
  // Giving up the same path again adds a second vermerk but no second verlassen entry.
  ASSERT_EQ(aufgeben("aufgeben")["ok"], true);
  EXPECT_EQ(wahl->konfig.verlassen.size(), 1u);
  EXPECT_EQ(wahl->konfig.vermerke.size(), 2u);
}

// The default folder reached under a second path of the missing chosen folder is no way back.
TEST_F(Wechseltest, AufgebenZurVorgabeUnterZweitemPfad) {
  // Stick is the documents folder under another path and Stick2 the default under another path,
  // and the default's marker is removed.
  heim.ordner("Dokumente/Kelbo/Kurs");
  Bindung doku(heim / "Dokumente", heim / "Stick");
  Bindung kelbo(vorgabe, heim / "Stick2");
  ASSERT_TRUE(doku.da && kelbo.da) << "bind mounts need root";
  std::filesystem::remove(vorgabe + "/.kelbo-ordner.json");
  for (const std::string& gewaehlt : {heim / "Stick/Kelbo", heim / "Stick2/Kurs"}) {
    wahl->konfig.wurzel = gewaehlt;
    Json r = aufgeben("aufgeben");
    EXPECT_EQ(r["ok"], false) << gewaehlt << r;
    // Both chosen paths reach the default's location, so aufgeben refuses and keeps the choice
    // unchanged.
    EXPECT_EQ(r["fehler"], "Die Vorgabe liegt am Ort des fehlenden Ordners — Kelbo kann dorthin nicht zurück.") << gewaehlt;
    EXPECT_EQ(wahl->konfig.wurzel, gewaehlt);
  }
  // No refused attempt wrote a marker into the default.
  EXPECT_FALSE(heim.da("Dokumente/Kelbo/.kelbo-ordner.json"));
}
}  // namespace
}  // namespace kelbo

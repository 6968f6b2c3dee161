/*
 * Checks the list commands: opening an entry (which switches the active folder, raises the epoch
 * and saves the list file), storing zusatz, removing an entry, listing the entries with their
 * states, and showing a folder in the file manager. The helpers oeffnen and listenstand come from
 * the included headers. geschrieben tells whether the list file was written and listendatei
 * returns its text. Refusals must leave aktiv, the epoch, gewechselt and the file as they were.
 */
#include "befehle/listenbefehle.hpp"

#include <gtest/gtest.h>

#include "befehle/listenumgebung.hpp"
#include "gemeinsam/bindung.hpp"
#include "ordnerliste/listenaenderungen.hpp"
#include "ordner/pfade.hpp"

namespace kelbo {
namespace {

using nlohmann::json;

// Builds a call with JSON arguments and no headers.
Aufruf aufruf(const char* befehl, Json argumente) { return Aufruf{befehl, std::move(argumente), {}}; }

class Listenbefehle : public ::testing::Test, public test::Listenumgebung {
 protected:
  // A failed command returns its error text as a JSON string, so a test can compare it directly
  // with an expected message.
  Json ausfuehren(laufzeit::Aufgabe<Ergebnis<Antwort>> aufgabe) {
    auto r = laufzeit::warten(std::move(aufgabe));
    if (!r) return Json(r.fehler());
    return std::get<Json>(*r);
  }
};

TEST_F(Listenbefehle, OeffnenDesOffenenSchreibtNichts) {
  auto j = oeffnen(kontext, "konto");
  // The account's entry is already active, so opening it reports neuLaden false, keeps epoch 1 and
  // writes nothing.
  EXPECT_EQ(j.dump(), R"({"ok":true,"neuLaden":false,"aktiv":"konto","epoche":1})");
  EXPECT_FALSE(geschrieben());
  EXPECT_FALSE(liste.gewechselt);
}

TEST_F(Listenbefehle, ZweimalOeffnenHebtDieEpocheUmZwei) {
  listenordner("daten/Uni", "o0000000001", "Uni");
  // Opening another entry raises the epoch from 1 to 2, asks for a reload and saves the new aktiv
  // in the file. Going back to konto raises it to 3.
  auto hin = ausfuehren(befehl_ordner_oeffnen(kontext, aufruf("ordner_oeffnen", {{"id", "o0000000001"}})));
  EXPECT_EQ(hin.dump(), R"({"ok":true,"neuLaden":true,"aktiv":"o0000000001","epoche":2})");
  EXPECT_TRUE(liste.gewechselt);
  EXPECT_NE(listendatei().find(R"("aktiv": "o0000000001")"), std::string::npos);
  // The account's entry is opened without any check of its folder.
  auto zurueck = oeffnen(kontext, "konto");
  EXPECT_EQ(zurueck["epoche"], 3);
  EXPECT_EQ(liste.datei.aktiv, "konto");
  EXPECT_FALSE(heim.da("Documents/Kelbo"));
}

TEST_F(Listenbefehle, OeffnenAblehnungen) {
  listenordner("a/Eins", "o0000000001");
  // Both a/Eins and a/Zwei carry id o0000000001, and the entry is then pointed at the missing
  // a/Alt, so looking beside the old place finds two candidates. o0000000002 points to a missing
  // place with no candidate, and o9999999999 is in no entry.
  listenordner("a/Zwei", "o0000000001");  // a second copy beside the old place
  liste.datei.ordner.push_back(Eintrag{"o0000000002", Eintragsart::lokal, "Weg", heim / "weg/x", 3, json::object()});
  liste.datei.ordner[1].pfad = heim / "a/Alt";
  struct Fall {
    const char* id;
    const char* code;
  } faelle[] = {{"o9999999999", "unbekannt"}, {"o0000000002", "nicht_gefunden"}, {"o0000000001", "mehrdeutig"}};
  for (const auto& f : faelle) {
    auto j = oeffnen(kontext, f.id);
    EXPECT_EQ(j["ok"], false) << f.id;
    EXPECT_EQ(j["neuLaden"], false);
    EXPECT_EQ(j["aktiv"], "konto");
    EXPECT_EQ(j["epoche"], 1);
    EXPECT_EQ(j["fehler"]["code"], f.code) << f.id;
  }
  EXPECT_FALSE(geschrieben());
  EXPECT_FALSE(liste.gewechselt);
}

TEST_F(Listenbefehle, VerschiebungBeiAbgelehntemOeffnenBleibtUngespeichert) {
  // Found again beside its old place, but inside the account's folder: refused, nothing kept.
  auto& e = listenordner("Documents/Kelbo/neu", "o0000000001");
  e.pfad = heim / "Documents/Kelbo/alt";
  auto j = oeffnen(kontext, "o0000000001");
  EXPECT_EQ(j["fehler"]["code"], "ist_konto");
  EXPECT_EQ(liste.datei.ordner[1].pfad, heim / "Documents/Kelbo/alt");
  EXPECT_FALSE(geschrieben());
}

TEST_F(Listenbefehle, OeffnenMitSpeicherfehler) {
  listenordner("daten/Uni", "o0000000001");
  // A file named konfig stands where the list's folder would be created, so saving fails with
  // EEXIST. The open reports speichern and keeps aktiv, the epoch and gewechselt as they were.
  heim.schreiben("konfig", "eine Datei");
  auto j = oeffnen(kontext, "o0000000001");
  EXPECT_EQ(j["fehler"]["code"], "speichern");
  EXPECT_EQ(j["fehler"]["de"], "Die Liste ließ sich nicht speichern: File exists (os error 17)");
  EXPECT_EQ(liste.datei.aktiv, "konto");
  EXPECT_EQ(liste.epoche, 1u);
  EXPECT_FALSE(liste.gewechselt);
}

TEST_F(Listenbefehle, MerkenMisstTiefeWerteOhneSieZuDurchlaufen) {
  // Built by hand, deeper than any stack could walk; the bridge would never let it through.
  Json tief = Json::array();
  // Builds 300000 nested arrays in a loop, moving each level into the next. The command must
  // refuse the value by its size without recursing through it.
  for (int i = 0; i < 300000; ++i) {
    Json aussen = Json::array();
    aussen.push_back(std::move(tief));
    tief = std::move(aussen);
  }
  Json zusatz = Json::object();
  zusatz["t"] = std::move(tief);
  Json koerper = Json::object();
  koerper["id"] = "konto";
  koerper["zusatz"] = std::move(zusatz);
  auto j = ausfuehren(befehl_ordner_merken(kontext, aufruf("ordner_merken", std::move(koerper))));
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["fehler"]["code"], "zusatz");
  EXPECT_EQ(j["fehler"]["de"], "zusatz ist zu groß (höchstens 4 KB).");
  EXPECT_FALSE(geschrieben());

  // The deepest zusatz that fits is kept and reads back from the file as it was.
  const std::string tiefster = R"({"t":)" + std::string(2045, '[') + std::string(2045, ']') + "}";
  Json ok = Json::object();
  ok["id"] = "konto";
  ok["zusatz"] = Json::parse(tiefster);
  EXPECT_EQ(ausfuehren(befehl_ordner_merken(kontext, aufruf("ordner_merken", std::move(ok))))["ok"], true);
  auto zurueck = datei_lesen(listendatei());
  ASSERT_TRUE(zurueck);
  // The file's value is compared in sorted compact form, so it must come back the same bytes.
  EXPECT_EQ(json_kompakt(json_sortiert(zurueck->ordner[0].zusatz)), tiefster);
}

TEST_F(Listenbefehle, AusDerListe) {
  listenordner("daten/Uni", "o0000000001");
  listenordner("daten/Mathe", "o0000000002");
  liste.datei.aktiv = "o0000000002";
  // aus_liste refuses the account's entry, the active entry and an unknown id, and none of these
  // refusals writes the file.
  EXPECT_EQ(aus_liste(liste, "konto").fehler->code, "konto");
  EXPECT_EQ(aus_liste(liste, "o0000000002").fehler->code, "offen");
  EXPECT_EQ(aus_liste(liste, "o9999999999").fehler->code, "unbekannt");
  EXPECT_FALSE(geschrieben());
  auto j = ausfuehren(befehl_ordner_aus_liste(kontext, aufruf("ordner_aus_liste", {{"id", "o0000000001"}})));
  EXPECT_EQ(j.dump(), R"({"ok":true})");
  ASSERT_EQ(liste.datei.ordner.size(), 2u);
  EXPECT_EQ(liste.datei.ordner[1].id, "o0000000002");
  EXPECT_EQ(listendatei(), datei_text(liste.datei));
  // Removing an entry rewrites the list without it but leaves the folder's marker on disk.
  EXPECT_TRUE(heim.da("daten/Uni/.kelbo-ordner.json"));
}

TEST_F(Listenbefehle, ListeZeigtZustaendeUndLegtVorgabeAn) {
  // The entry points to daten/Uni while its folder sits beside it as "daten/Uni neu". Listing
  // finds it there, reports da, and saves the new place.
  auto& weg = listenordner("daten/Uni neu", "o0000000001", "Uni");
  weg.pfad = heim / "daten/Uni";
  liste.datei.ordner.push_back(Eintrag{"o0000000002", Eintragsart::lokal, "Weg", heim / "weg/x", 3, json::object()});
  auto j = ausfuehren(befehl_ordner_liste(kontext, aufruf("ordner_liste", Json::object())));
  EXPECT_EQ(j["aktiv"], "konto");
  EXPECT_EQ(j["epoche"], 1);
  ASSERT_EQ(j["ordner"].size(), 3u);
  const std::string konto = *kanonisch(heim / "Documents/Kelbo");
  // Listing creates the account's folder with its marker when it is missing, and reports that
  // folder as reachable.
  EXPECT_EQ(j["ordner"][0].dump(), R"({"id":"konto","art":"konto","name":"Kelbo","ort":")" + konto +
                                       R"(","erreichbar":true,"zustand":"da","wolke":null,"angelegt":1,"zusatz":{}})");
  EXPECT_TRUE(marke_lesen(konto));
  EXPECT_EQ(j["ordner"][1]["ort"], *kanonisch(heim / "daten/Uni neu"));
  EXPECT_EQ(j["ordner"][1]["zustand"], "da");
  EXPECT_EQ(j["ordner"][2]["zustand"], "nicht_gefunden");
  EXPECT_EQ(j["ordner"][2]["erreichbar"], false);
  EXPECT_EQ(listendatei(), datei_text(liste.datei));
}

TEST_F(Listenbefehle, ListeAntwortetAuchOhneSchreibbareDatei) {
  auto& weg = listenordner("daten/Uni neu", "o0000000001", "Uni");
  weg.pfad = heim / "daten/Uni";
  // With the list file unwritable, listing still answers, and the found place is updated in
  // memory.
  heim.schreiben("konfig", "eine Datei");
  auto j = listenstand(kontext);
  EXPECT_EQ(j["ordner"][1]["zustand"], "da");
  EXPECT_EQ(liste.datei.ordner[1].pfad, *kanonisch(heim / "daten/Uni neu"));
}

TEST_F(Listenbefehle, Zeigen) {
  listenordner("daten/Uni", "o0000000001", "Uni");
  liste.datei.ordner.push_back(Eintrag{"o0000000002", Eintragsart::lokal, "Weg", heim / "weg/x", 3, json::object()});
  // Without an id, or with konto, the account's folder is shown. Each show answers null and is
  // recorded in dienste.gezeigt.
  auto ohne = ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", Json::object())));
  EXPECT_TRUE(ohne.is_null());
  auto konto = ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", {{"id", "konto"}})));
  EXPECT_TRUE(konto.is_null());
  auto lokal = ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", {{"id", "o0000000001"}})));
  EXPECT_TRUE(lokal.is_null());
  const std::string k = *kanonisch(heim / "Documents/Kelbo");
  EXPECT_EQ(dienste.gezeigt, (std::vector<std::string>{k, k, *kanonisch(heim / "daten/Uni")}));

  EXPECT_EQ(ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", {{"id", "o9999999999"}}))),
            "Diesen Kelbo-Ordner gibt es in der Liste nicht");
  EXPECT_EQ(ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", {{"id", "o0000000002"}}))),
            "Der Kelbo-Ordner „Weg“ ist nicht erreichbar: " + heim / "weg/x");
  // When the show service fails, its error text is returned as the command's error.
  dienste.fehler = "kein Dateimanager";
  EXPECT_EQ(ausfuehren(befehl_ordner_zeigen(kontext, aufruf("ordner_zeigen", {{"id", nullptr}}))), "kein Dateimanager");
}

// A list entry whose place is the account's folder, or a folder around it, under a second path.
TEST_F(Listenbefehle, EintragAufDemKontoUnterZweitemPfadIstKonto) {
  // Zweitpfad is the account's folder and doku2 is Documents around it, both reached by a bind
  // mount. The entries on them list as ist_konto and unreachable, and opening either is refused
  // with the same code, leaving aktiv and the epoch unchanged.
  heim.ordner("Documents/Kelbo");
  test::Bindung zweit(heim / "Documents/Kelbo", heim / "Zweitpfad");
  test::Bindung doku(heim / "Documents", heim / "doku2");
  ASSERT_TRUE(zweit.da && doku.da) << "bind mounts need root";
  ASSERT_TRUE(marke_liste_schreiben(heim / "Zweitpfad", "o0000000001"));
  ASSERT_TRUE(marke_liste_schreiben(heim / "doku2", "o0000000002"));
  liste.datei.ordner.push_back(Eintrag{"o0000000001", Eintragsart::lokal, "Zweit", heim / "Zweitpfad", 2, json::object()});
  liste.datei.ordner.push_back(Eintrag{"o0000000002", Eintragsart::lokal, "Doku", heim / "doku2", 2, json::object()});

  auto j = listenstand(kontext);
  ASSERT_EQ(j["ordner"].size(), 3u) << j;
  for (int i : {1, 2}) {
    EXPECT_EQ(j["ordner"][i]["zustand"], "ist_konto") << j["ordner"][i];
    EXPECT_EQ(j["ordner"][i]["erreichbar"], false);
  }
  for (const char* id : {"o0000000001", "o0000000002"}) {
    auto o = oeffnen(kontext, id);
    EXPECT_EQ(o["ok"], false) << o;
    EXPECT_EQ(o["fehler"]["code"], "ist_konto") << id;
  }
  EXPECT_EQ(liste.datei.aktiv, "konto");
  EXPECT_EQ(liste.epoche, 1u);
}
}  // namespace
}  // namespace kelbo

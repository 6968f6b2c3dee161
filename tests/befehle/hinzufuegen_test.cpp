/*
 * Checks ordner_hinzufuegen, where weg "neu" creates a named folder in the chosen place and
 * "vorhanden" adopts the chosen folder, and ordner_suchen, which re-attaches a list entry to a
 * folder the user picks. The stub dienste answers the folder dialog with ordner_antwort, where
 * nullopt means cancel, or fails it with ordner_fehler, and records every request. The checks
 * cover name rules, refusal codes, ids in markers, the befund summary, and that the list file on
 * disk matches liste.datei after each change.
 */
#include "befehle/hinzufuegen.hpp"

#include <gtest/gtest.h>

#include <set>

#include "befehle/listenumgebung.hpp"
#include "gemeinsam/bindung.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {
namespace {

using nlohmann::json;

class Hinzufuegen : public ::testing::Test, public test::Listenumgebung {
 protected:
  // Sets the dialog's answer, runs the command and returns either the answer JSON or the error
  // text as a JSON string, so both compare the same way.
  Json hinzu(const char* weg, Json name, std::optional<std::string> gewaehlt) {
    dienste.ordner_antwort = std::move(gewaehlt);
    auto r = laufzeit::warten(
        befehl_ordner_hinzufuegen(kontext, Aufruf{"ordner_hinzufuegen", Json{{"weg", weg}, {"name", name}}, {}}));
    if (!r) return Json(r.fehler());
    return std::get<Json>(*r);
  }
  Json suchen(const std::string& id, std::optional<std::string> gewaehlt) {
    dienste.ordner_antwort = std::move(gewaehlt);
    auto r = laufzeit::warten(befehl_ordner_suchen(kontext, Aufruf{"ordner_suchen", Json{{"id", id}}, {}}));
    if (!r) return Json(r.fehler());
    return std::get<Json>(*r);
  }
  // The ort in answers is canonical, so expected paths are canonicalised the same way.
  std::string k(const std::string& rel) { return *kanonisch(heim / rel); }
};

TEST_F(Hinzufuegen, NeuerOrdnerMitFreiemNamen) {
  // Makes $HOME/Dokumente the documents folder, which is where the dialog is expected to open.
  heim.dokumente("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
  heim.ordner("Dokumente/Uni");
  heim.ordner("Studium/Uni");
  // The spaces around " Uni " are dropped, and since Studium already holds Uni, the next name
  // tried is Uni (2).
  auto j = hinzu("neu", " Uni ", heim / "Studium");
  ASSERT_EQ(j["abgebrochen"], false) << j.dump();
  ASSERT_TRUE(j.contains("eintrag")) << j.dump();
  EXPECT_EQ(j["eintrag"]["name"], "Uni (2)");
  EXPECT_EQ(j["eintrag"]["ort"], k("Studium") + "/Uni (2)");
  EXPECT_EQ(j["eintrag"]["erreichbar"], true);
  // A new empty folder counts no files or folders, is neither an Obsidian nor a Kelbo folder, and
  // is not a re-attached one.
  EXPECT_EQ(j["befund"].dump(),
            R"({"dateien":0,"ordner":0,"gekuerzt":false,"obsidian":false,"kelbo":false,"wieder":false,"wolke":null,"ausgelagert":0,"ausgelagert_bytes":0})");
  ASSERT_EQ(dienste.ordner_anfragen.size(), 1u);
  EXPECT_EQ(dienste.ordner_anfragen[0].titel, "Ort für den neuen Kelbo-Ordner wählen");
  EXPECT_EQ(dienste.ordner_anfragen[0].ordner, heim / "Dokumente");
  const auto& e = liste.datei.ordner.back();
  // The new entry's id is valid and is written into the new folder's marker, and the list file is
  // rewritten to match.
  EXPECT_TRUE(kennung_pruefen(e.id));
  EXPECT_EQ(marke_kennung(heim / "Studium/Uni (2)"), e.id);
  EXPECT_EQ(listendatei(), datei_text(liste.datei));

  // Slashes and colons become dashes, and trailing dots and spaces are dropped: "a/b:c. ." gives
  // "a-b-c".
  auto strich = hinzu("neu", "a/b:c. .", heim / "Studium");
  EXPECT_EQ(strich["eintrag"]["name"], "a-b-c");
}

TEST_F(Hinzufuegen, AbgelehnteNamenUndWegeOeffnenKeinenDialog) {
  // Refused names are blank, longer than 80 characters, a reserved device name (with or without an
  // extension), made only of dots, or null. Each is refused with code name, and the dialog never
  // opens.
  for (Json name : {Json("   "), Json(std::string(81, 'x')), Json("CON"), Json("com7.txt"), Json("..."), Json(nullptr)}) {
    auto j = hinzu("neu", name, heim.pfad());
    EXPECT_EQ(j.dump(), R"({"abgebrochen":false,"abgelehnt":{"code":"name","de":"Dieser Name geht nicht als Ordnername — nimm einen anderen (1–80 Zeichen).","en":"This name cannot be used for a folder — choose another one (1–80 characters)."}})")
        << name.dump();
  }
  // weg must be exactly "neu" or "vorhanden"; "Neu" is refused like any other word.
  for (const char* weg : {"", "Neu", "andere"}) EXPECT_EQ(hinzu(weg, "Uni", heim.pfad()), "weg: „neu“ oder „vorhanden“");
  EXPECT_TRUE(dienste.ordner_anfragen.empty());
  // A cancelled dialog returns only abgebrochen true and adds nothing to the list.
  EXPECT_EQ(hinzu("vorhanden", nullptr, std::nullopt).dump(), R"({"abgebrochen":true})");
  EXPECT_EQ(dienste.ordner_anfragen.back().titel, "Vorhandenen Ordner als Kelbo-Ordner öffnen");
  EXPECT_EQ(liste.datei.ordner.size(), 1u);
}

// A chooser that fails is no cancel: both commands fail with its text and change nothing.
TEST_F(Hinzufuegen, FehlerDesDialogsIstKeinAbbruch) {
  heim.ordner("Studium");
  const std::string text = "Die Auswahl ist kein Pfad auf diesem Rechner";
  // When the dialog fails, each of the three commands still asked once, which makes three
  // requests, and each returns the dialog's text unchanged.
  dienste.ordner_fehler = text;
  const std::string vorher = listendatei();
  EXPECT_EQ(hinzu("vorhanden", nullptr, heim / "Studium"), text);
  EXPECT_EQ(hinzu("neu", "Uni", heim / "Studium"), text);
  EXPECT_EQ(suchen("konto", heim / "Studium"), text);
  EXPECT_EQ(dienste.ordner_anfragen.size(), 3u);
  EXPECT_EQ(liste.datei.ordner.size(), 1u);
  EXPECT_EQ(listendatei(), vorher);
  EXPECT_FALSE(heim.da("Studium/Uni"));
}

TEST_F(Hinzufuegen, VolleListeNachDemDialog) {
  // Fills the list to 64 entries, the account's plus 63. "o%010d" gives 11 characters, which fit
  // the 12-byte buffer with its terminator.
  for (int i = 1; i < 64; ++i) {
    char id[12];
    std::snprintf(id, sizeof id, "o%010d", i);
    liste.datei.ordner.push_back(Eintrag{id, Eintragsart::lokal, "x", "/fehlt/" + std::to_string(i), 1, json::object()});
  }
  heim.ordner("Neu");
  // The full list is noticed only after the dialog has answered, and no marker is written into the
  // chosen folder.
  auto j = hinzu("vorhanden", nullptr, heim / "Neu");
  EXPECT_EQ(j["abgelehnt"]["code"], "voll");
  EXPECT_EQ(dienste.ordner_anfragen.size(), 1u);
  EXPECT_FALSE(heim.da("Neu/.kelbo-ordner.json"));
}

TEST_F(Hinzufuegen, VorhandenerOrdnerUndSeineMarke) {
  // A folder whose entry lost its folder is re-attached under the same id.
  auto& alt = listenordner("weg/Uni", "o0000000001", "Mein Uni");
  alt.zusatz = json{{"farbe", "rot"}};
  std::filesystem::rename(heim / "weg/Uni", heim / "Uni");
  heim.schreiben("Uni/notiz.md", "x");
  heim.ordner("Uni/.obsidian");
  auto j = hinzu("vorhanden", nullptr, heim / "Uni");
  ASSERT_TRUE(j.contains("eintrag")) << j.dump();
  EXPECT_EQ(j["eintrag"]["id"], "o0000000001");
  EXPECT_EQ(j["eintrag"]["name"], "Mein Uni");
  EXPECT_EQ(j["eintrag"]["zusatz"]["farbe"], "rot");
  EXPECT_EQ(j["eintrag"]["ort"], k("Uni"));
  EXPECT_EQ(j["befund"]["wieder"], true);
  EXPECT_EQ(j["befund"]["kelbo"], true);
  EXPECT_EQ(j["befund"]["obsidian"], true);
  // notiz.md counts as one file and .obsidian as one folder; the marker file is not among the
  // counts.
  EXPECT_EQ(j["befund"]["dateien"], 1);
  EXPECT_EQ(j["befund"]["ordner"], 1);
  EXPECT_EQ(liste.datei.ordner.size(), 2u);

  // A copy of a list folder that is still in place gets a new id and its marker is rewritten.
  std::filesystem::copy(heim / "Uni", heim / "Kopie", std::filesystem::copy_options::recursive);
  auto kopie = hinzu("vorhanden", nullptr, heim / "Kopie");
  ASSERT_TRUE(kopie.contains("eintrag")) << kopie.dump();
  EXPECT_NE(kopie["eintrag"]["id"], "o0000000001");
  EXPECT_EQ(kopie["befund"]["wieder"], false);
  EXPECT_EQ(marke_kennung(heim / "Kopie"), kopie["eintrag"]["id"].get<std::string>());
  EXPECT_EQ(kopie["eintrag"]["name"], "Kopie");

  // A valid id that no entry has is kept.
  heim.ordner("Fremd");
  ASSERT_TRUE(marke_liste_schreiben(heim / "Fremd", "ozzzzzzzzzz"));
  auto fremd = hinzu("vorhanden", nullptr, heim / "Fremd");
  EXPECT_EQ(fremd["eintrag"]["id"], "ozzzzzzzzzz");
  EXPECT_EQ(fremd["befund"]["wieder"], true);

  // A readable marker without a valid id: a new id, kelbo true.
  heim.schreiben("Ohne/.kelbo-ordner.json", R"({"status": "aktiv", "id": "konto"})");
  auto ohne = hinzu("vorhanden", nullptr, heim / "Ohne");
  EXPECT_TRUE(kennung_pruefen(ohne["eintrag"]["id"].get<std::string>()));
  EXPECT_EQ(ohne["befund"]["kelbo"], true);
  EXPECT_EQ(ohne["befund"]["wieder"], false);
  EXPECT_EQ(liste.datei.ordner.size(), 5u);
  EXPECT_EQ(listendatei(), datei_text(liste.datei));
}

TEST_F(Hinzufuegen, KontoUndVorgabeSindTabu) {
  // The account's folder Documents/Kelbo and anything inside it are refused with code konto, both
  // to adopt and as the place for a new folder.
  heim.ordner("Documents/Kelbo/innen");
  auto j = hinzu("vorhanden", nullptr, heim / "Documents/Kelbo/innen");
  EXPECT_EQ(j["abgelehnt"]["code"], "konto");
  auto ort = hinzu("neu", "X", heim / "Documents/Kelbo");
  EXPECT_EQ(ort["abgelehnt"]["code"], "konto");
  EXPECT_FALSE(heim.da("Documents/Kelbo/X"));
}

TEST_F(Hinzufuegen, SuchenFindetVerschobenenOrdner) {
  listenordner("a/Uni", "o0000000001", "Uni");
  listenordner("b/Mathe", "o0000000002", "Mathe");
  std::filesystem::rename(heim / "a/Uni", heim / "c");
  // The dialog opens at the parent of the entry's old place, the answer has two keys, and the
  // saved place becomes the canonical c.
  auto j = suchen("o0000000001", heim / "c");
  ASSERT_TRUE(j.contains("eintrag")) << j.dump();
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["eintrag"]["ort"], k("c"));
  EXPECT_EQ(j["eintrag"]["zustand"], "da");
  EXPECT_EQ(dienste.ordner_anfragen.back().titel, "Kelbo-Ordner suchen");
  EXPECT_EQ(dienste.ordner_anfragen.back().ordner, heim / "a");
  EXPECT_EQ(listendatei(), datei_text(liste.datei));

  // Its own folder at its place is fine and saves the same path.
  EXPECT_EQ(suchen("o0000000001", heim / "c")["eintrag"]["ort"], k("c"));

  heim.schreiben("datei", "x");
  struct Fall {
    std::string id, wahl, code;
  } faelle[] = {
      {"konto", heim / "c", "unbekannt"},
      {"o0000000001", heim / "datei", "fehlt"},
      {"o0000000001", heim / "gibtsnicht", "fehlt"},
      {"o0000000001", heim / "b/Mathe", "andere_marke"},
      {"o0000000009", heim / "c", "unbekannt"},
  };
  for (const auto& f : faelle) EXPECT_EQ(suchen(f.id, f.wahl)["abgelehnt"]["code"], f.code) << f.wahl;

  // A copy of the folder inside another list folder overlaps it.
  std::filesystem::copy(heim / "c", heim / "b/Mathe/c", std::filesystem::copy_options::recursive);
  // A copy with the right marker is still refused with liste when it lies inside another list
  // folder, and a cancelled dialog returns only abgebrochen.
  EXPECT_EQ(suchen("o0000000001", heim / "b/Mathe/c")["abgelehnt"]["code"], "liste");
  EXPECT_EQ(suchen("o0000000001", std::nullopt).dump(), R"({"abgebrochen":true})");
}
// The account's folder and a list folder reached through a second path are those folders: every
// overlap refuses as it would under the first path, and no marker is rewritten.
TEST_F(Hinzufuegen, KontoUndListenordnerUnterZweitemPfad) {
  const std::string konto = heim / "Documents/Kelbo";
  ASSERT_TRUE(ordner_anlegen_mit_marke(konto, true));
  heim.ordner("Documents/Kelbo/innen");
  const auto marke_vorher = marke_lesen(konto);
  listenordner("b/Mathe", "o0000000002", "Mathe");
  heim.ordner("b/Mathe/Kapitel");
  // Each Bindung mounts a folder under a second path, and da is false if the mount failed.
  test::Bindung zweit(konto, heim / "Zweitpfad");
  test::Bindung doku(heim / "Documents", heim / "doku2");
  test::Bindung mathe(heim / "b/Mathe", heim / "Mathe2");
  ASSERT_TRUE(zweit.da && doku.da && mathe.da) << "bind mounts need root";

  struct Fall {
    const char* weg;
    std::string wahl, code;
  } faelle[] = {
      {"vorhanden", heim / "Zweitpfad", "konto"},       {"vorhanden", heim / "Zweitpfad/innen", "konto"},
      {"vorhanden", heim / "doku2", "konto"},           {"neu", heim / "Zweitpfad", "konto"},
      {"vorhanden", heim / "Mathe2", "liste"},          {"vorhanden", heim / "Mathe2/Kapitel", "liste"},
      {"neu", heim / "Mathe2", "liste"},
  };
  for (const auto& f : faelle) EXPECT_EQ(hinzu(f.weg, "Neu", f.wahl)["abgelehnt"]["code"], f.code) << f.weg << " " << f.wahl;
  EXPECT_EQ(liste.datei.ordner.size(), 2u);
  // No refusal touched the account's marker or Mathe's id, or created a folder.
  EXPECT_EQ(marke_lesen(konto), marke_vorher);
  EXPECT_EQ(marke_kennung(heim / "b/Mathe"), "o0000000002");
  EXPECT_FALSE(heim.da("Documents/Kelbo/Neu"));
  EXPECT_FALSE(heim.da("b/Mathe/Neu"));

  // Re-finding a moved list folder: its copy, picked under the second path of another folder.
  auto& uni = listenordner("a/Uni", "o0000000001", "Uni");
  // The entry points to a/weg, which does not exist, and the only copies lie inside the account's
  // folder and inside Mathe. Picking either under its second path is refused, and the entry's path
  // stays as it was.
  uni.pfad = heim / "a/weg";
  std::filesystem::copy(heim / "a/Uni", konto + "/Uni", std::filesystem::copy_options::recursive);
  std::filesystem::copy(heim / "a/Uni", heim / "b/Mathe/Uni", std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(heim / "a/Uni");
  EXPECT_EQ(suchen("o0000000001", heim / "Zweitpfad/Uni")["abgelehnt"]["code"], "konto");
  EXPECT_EQ(suchen("o0000000001", heim / "Mathe2/Uni")["abgelehnt"]["code"], "liste");
  EXPECT_EQ(liste.datei.ordner.back().pfad, heim / "a/weg");
}
}  // namespace
}  // namespace kelbo

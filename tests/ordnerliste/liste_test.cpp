/*
 * Tests the folder list: repairing a list file (Datei), changing and saving a Liste, finding an
 * entry's folder by its marker, building an entry's view, and the path, cloud-tag and name
 * helpers. The repair checks cover ids, duplicates, paths, names, the account entry, the 64-entry
 * cap and the 4096-byte limit on zusatz. The fixtures MitListe and Ordnerlage give each test a
 * fresh temporary home (Testheim). The helpers lokal and konto build entries with angelegt 1 and
 * an empty zusatz object.
 */
#include "ordnerliste/liste.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "gemeinsam/testheim.hpp"
#include "grund/namen.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"

namespace kelbo {
namespace {

using nlohmann::json;

// The name defaults to none, so the repair must derive one from the path (see the "/" and
// "/daten/x/" cases below).
Eintrag lokal(std::string id, std::optional<std::string> pfad, std::optional<std::string> name = std::nullopt) {
  return Eintrag{std::move(id), Eintragsart::lokal, std::move(name), std::move(pfad), 1, json::object()};
}
Eintrag konto() { return Eintrag{"konto", Eintragsart::konto, std::nullopt, std::nullopt, 1, json::object()}; }

// Collects the ids in list order, so the result of a whole repair can be checked in one
// comparison.
std::vector<std::string> ids(const Datei& d) {
  std::vector<std::string> aus;
  for (const auto& e : d.ordner) aus.push_back(e.id);
  return aus;
}

// --- repair -----------------------------------------------------------------------------

TEST(Normalisieren, LeereListeGibtNurKonto) {
  // An empty file gains an account entry stamped with the passed time 1234. That entry is made
  // active, and v is set to 1.
  auto r = liste_normalisieren(Datei{}, 1234);
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(r.datei.v, 1u);
  EXPECT_EQ(r.datei.aktiv, "konto");
  ASSERT_EQ(ids(r.datei), std::vector<std::string>{"konto"});
  EXPECT_EQ(r.datei.ordner[0].art, Eintragsart::konto);
  EXPECT_EQ(r.datei.ordner[0].angelegt, 1234u);
}

// Only "/a" and "/" survive. Dropped are a repeated id, ids not in the form 'o' plus ten lowercase
// letters or digits, a relative path, and a missing or empty path. The "/gut" entry is dropped
// because the relative entry before it already used its id. The account entry moves to the front.
TEST(Normalisieren, KennungenDoppelteUndPfade) {
  Datei d;
  d.v = 1;
  d.aktiv = "oaaaaaaaaa9";
  d.ordner = {
      lokal("o0000000001", "/a"),
      konto(),
      lokal("o0000000001", "/b"),            // duplicate: dropped
      lokal("O0000000002", "/c"),            // capital O
      lokal("o000000003", "/d"),             // 10 characters
      lokal("o00000000-4", "/e"),
      lokal("oaaaaaaaaa9", "Dokumente/x"),   // relative: dropped, but its id counts as seen
      lokal("oaaaaaaaaa9", "/gut"),
      lokal("obbbbbbbbbb", "/"),
      lokal("occcccccccc", std::nullopt),
      lokal("odddddddddd", ""),
  };
  // The time 9 is not applied to the account entry because one already exists.
  auto r = liste_normalisieren(d, 9);
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(ids(r.datei), (std::vector<std::string>{"konto", "o0000000001", "obbbbbbbbbb"}));
  EXPECT_EQ(r.datei.ordner[1].pfad, "/a");
  // The path "/" has no last component, so the fallback name is used.
  EXPECT_EQ(r.datei.ordner[2].name, "Kelbo-Ordner");
  EXPECT_EQ(r.datei.ordner[0].angelegt, 1u);  // the existing account entry keeps its time
  // The active id named a dropped entry, so the active entry falls back to the account.
  EXPECT_EQ(r.datei.aktiv, "konto");          // its entry was dropped
}

// The account entry loses both its path and a blank name. Local names have their whitespace
// collapsed. An 81-character name is invalid, so the last path component ("Physik") replaces it. A
// trailing slash still yields "x".
TEST(Normalisieren, NamenUndKontoeintrag) {
  Datei d;
  d.v = 1;
  d.aktiv = "konto";
  Eintrag k = konto();
  k.pfad = "/irgendwo";
  k.name = "  \t ";
  d.ordner = {k, lokal("o0000000001", "/daten/Mathe", " Lineare\tAlgebra "),
              lokal("o0000000002", "/daten/Physik", std::string(81, 'x')), lokal("o0000000003", "/daten/x/")};
  auto r = liste_normalisieren(d, 9);
  EXPECT_TRUE(r.geaendert);
  EXPECT_FALSE(r.datei.ordner[0].pfad);
  EXPECT_FALSE(r.datei.ordner[0].name);
  EXPECT_EQ(r.datei.ordner[1].name, "Lineare Algebra");
  EXPECT_EQ(r.datei.ordner[2].name, "Physik");
  EXPECT_EQ(r.datei.ordner[3].name, "x");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(r.datei.ordner[i].art, Eintragsart::lokal);
}

// There are 69 local entries with the account entry last. The account entry moves to index 0 and
// only the first 63 local entries are kept, for 64 in all.
TEST(Normalisieren, KontoNachVorneUndHoechstens64) {
  Datei d;
  d.v = 1;
  d.aktiv = "konto";
  for (int i = 0; i < 69; ++i) {
    char id[12];
    std::snprintf(id, sizeof id, "o%010d", i);
    d.ordner.push_back(lokal(id, "/d/" + std::to_string(i), "n"));
  }
  d.ordner.push_back(konto());
  auto r = liste_normalisieren(d, 9);
  ASSERT_EQ(r.datei.ordner.size(), 64u);
  EXPECT_EQ(r.datei.ordner[0].id, "konto");
  EXPECT_EQ(r.datei.ordner[1].id, "o0000000000");
  EXPECT_EQ(r.datei.ordner[63].id, "o0000000062");
}

// The limit applies to the compact serialised zusatz. With bytes - 8 x's plus the 8 bytes of
// {"k":""}, the text is exactly bytes long. At 4096 it is kept as is; at 4097 it becomes an empty
// object and counts as a change.
TEST(Normalisieren, ZusatzGrenzeBei4096Bytes) {
  auto mit_zusatz = [](std::size_t bytes) {
    // {"k":"..."} takes 8 bytes besides the text
    json z = {{"k", std::string(bytes - 8, 'x')}};
    Datei d;
    d.v = 1;
    d.aktiv = "konto";
    Eintrag k = konto();
    k.zusatz = z;
    d.ordner = {k};
    return d;
  };
  auto genau = liste_normalisieren(mit_zusatz(4096), 9);
  EXPECT_FALSE(genau.geaendert);
  EXPECT_EQ(genau.datei.ordner[0].zusatz["k"].get<std::string>().size(), 4088u);
  auto zuviel = liste_normalisieren(mit_zusatz(4097), 9);
  EXPECT_TRUE(zuviel.geaendert);
  EXPECT_EQ(zuviel.datei.ordner[0].zusatz, json::object());
}

// Datei{{}, ...} leaves v at 0, so the first repair reports a change. After a round trip through
// datei_text and datei_lesen, a second repair with a different time changes nothing. The active id
// stays, because its entry survived.
TEST(Normalisieren, ReparierteListeBleibtUnveraendert) {
  auto erst = liste_normalisieren(Datei{{}, "o0000000001", {lokal("o0000000001", "/a", "A"), konto()}}, 9);
  ASSERT_TRUE(erst.geaendert);
  auto gelesen = datei_lesen(datei_text(erst.datei));
  ASSERT_TRUE(gelesen);
  auto zweit = liste_normalisieren(*gelesen, 10);
  EXPECT_FALSE(zweit.geaendert);
  EXPECT_EQ(zweit.datei, erst.datei);
  EXPECT_EQ(zweit.datei.aktiv, "o0000000001");

  // A missing version alone is enough to count as a change.
  Datei ohne_v = zweit.datei;
  ohne_v.v = 0;
  EXPECT_TRUE(liste_normalisieren(ohne_v, 10).geaendert);
}

// Rejected forms: empty, "konto", 10 and 12 characters, a capital leading O, a capital later on,
// and a non-ASCII character.
TEST(Kennung, Form) {
  EXPECT_TRUE(kennung_pruefen("o0a1b2c3d4z"));
  for (const char* f : {"", "konto", "o0a1b2c3d4", "o0a1b2c3d4zz", "O0a1b2c3d4z", "o0A1b2c3d4z", "oä1b2c3d4"})
    EXPECT_FALSE(kennung_pruefen(f)) << f;
}

// --- changing and saving ----------------------------------------------------------------

class MitListe : public ::testing::Test {
 protected:
  // Each test gets a fresh home. The list starts with the account entry and one local entry at
  // "/a", and the list file is not yet written.
  test::Testheim heim;
  Liste liste{heim / "konfig/ordnerliste.json",
              Datei{1, "konto", {konto(), lokal("o0000000001", "/a", "A")}}};
};

// For an unknown id the callback never runs, the result serialises with code "unbekannt" and texts
// in both languages, and no file is written.
TEST_F(MitListe, AendernUnbekannteIdSchreibtNichts) {
  bool gerufen = false;
  auto r = liste_aendern(liste, "o9999999999", [&](Datei&, std::size_t) -> std::optional<Meldung> {
    gerufen = true;
    return std::nullopt;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(gerufen);
  EXPECT_EQ(json_kompakt(listenergebnis_json(r)),
            R"({"ok":false,"fehler":{"code":"unbekannt","de":"Diesen Kelbo-Ordner gibt es in der Liste nicht.","en":"This Kelbo folder is not in the list."}})");
  EXPECT_FALSE(heim.da("konfig/ordnerliste.json"));
}

// On success the file on disk holds exactly datei_text of the adopted list.
TEST_F(MitListe, AendernSpeichertErstDannUebernimmt) {
  auto r = liste_aendern(liste, "o0000000001", [](Datei& d, std::size_t i) -> std::optional<Meldung> {
    d.ordner[i].name = "B";
    return std::nullopt;
  });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(json_kompakt(listenergebnis_json(r)), R"({"ok":true})");
  EXPECT_EQ(liste.datei.ordner[1].name, "B");
  EXPECT_EQ(heim.lesen("konfig/ordnerliste.json"), datei_text(liste.datei));

  // The callback edits the name and then returns a Meldung. The edit is not adopted, so the list
  // keeps "B".
  auto abgelehnt = liste_aendern(liste, "o0000000001", [](Datei& d, std::size_t i) -> std::optional<Meldung> {
    d.ordner[i].name = "C";
    return meldung_neu("x", "de", "en");
  });
  EXPECT_FALSE(abgelehnt.ok);
  EXPECT_EQ(abgelehnt.fehler->code, "x");
  EXPECT_EQ(liste.datei.ordner[1].name, "B");
}

// A Liste with no file location cannot save. The error code is "speichern", and both language
// texts wrap the same German reason. The account name stays unset, so a failed save adopts
// nothing.
TEST_F(MitListe, SpeicherfehlerLaesstSpeicherUnveraendert) {
  Liste ohne_ort{std::nullopt, liste.datei};
  auto r = liste_aendern(ohne_ort, "konto", [](Datei& d, std::size_t i) -> std::optional<Meldung> {
    d.ordner[i].name = "K";
    return std::nullopt;
  });
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.fehler->code, "speichern");
  EXPECT_EQ(r.fehler->de, "Die Liste ließ sich nicht speichern: Kein Ort für die Liste der Kelbo-Ordner");
  EXPECT_EQ(r.fehler->en, "The list could not be saved: Kein Ort für die Liste der Kelbo-Ordner");
  EXPECT_FALSE(ohne_ort.datei.ordner[0].name);
}

// --- the folder of an entry and its relocation --------------------------------------------

class Ordnerlage : public ::testing::Test {
 protected:
  test::Testheim heim;
  // ASSERT inside this void helper only leaves the helper, not the calling test.
  void markieren(const std::string& rel, const std::string& id) {
    heim.ordner(rel);
    ASSERT_TRUE(marke_liste_schreiben(heim / rel, id));
  }
};

// lokal_wurzel returns the canonical path only when the folder exists and its marker carries the
// entry's id. With a foreign id the error adds the marker reason; with a missing folder it names
// only the path.
TEST_F(Ordnerlage, LokalWurzelPrueftOrdnerUndMarke) {
  markieren("daten/Uni", "o1111111111");
  Eintrag e = lokal("o1111111111", heim / "daten/Uni", "Uni");
  auto w = lokal_wurzel(e);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kanonisch(heim / "daten/Uni"));

  e.id = "o2222222222";
  auto fremd = lokal_wurzel(e);
  ASSERT_FALSE(fremd);
  EXPECT_EQ(fremd.fehler(), "Der Kelbo-Ordner „Uni“ ist nicht erreichbar: " + heim / "daten/Uni" +
                                " (Kelbos Marke fehlt oder gehört einem anderen Ordner)");
  e.pfad = heim / "daten/Weg";
  auto weg = lokal_wurzel(e);
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.fehler(), "Der Kelbo-Ordner „Uni“ ist nicht erreichbar: " + heim / "daten/Weg");
}

// The entry points to the absent daten/Uni. eintrag_zustand finds the sibling "Uni neu", whose
// marker holds the same id, past the other marked folder and the plain file. It rewrites e.pfad to
// the canonical path and reports a change.
TEST_F(Ordnerlage, UmbenannterOrdnerWirdDanebenGefunden) {
  markieren("daten/Uni neu", "o1111111111");
  markieren("daten/Anderer", "o2222222222");
  heim.schreiben("daten/datei", "x");
  Eintrag e = lokal("o1111111111", heim / "daten/Uni", "Uni");
  auto z = eintrag_zustand(e);
  EXPECT_EQ(z.zustand, Zustand::da);
  EXPECT_TRUE(z.geaendert);
  EXPECT_EQ(e.pfad, kanonisch(heim / "daten/Uni neu"));
  // In place now: nothing more to do.
  EXPECT_FALSE(eintrag_zustand(e).geaendert);
}

// Two siblings carry the same id, so neither is chosen: the state is mehrdeutig and the path stays
// as it was.
TEST_F(Ordnerlage, ZweiKopienSindMehrdeutig) {
  markieren("daten/A", "o1111111111");
  markieren("daten/B", "o1111111111");
  Eintrag e = lokal("o1111111111", heim / "daten/Uni");
  auto z = eintrag_zustand(e);
  EXPECT_EQ(z.zustand, Zustand::mehrdeutig);
  EXPECT_FALSE(z.geaendert);
  EXPECT_EQ(e.pfad, heim / "daten/Uni");
}

// Folders whose names start with a dot and a symlink to a marked folder are not counted as copies,
// so the entry stays nicht_gefunden. An entry with no path is also nicht_gefunden, while the
// account entry reports da.
TEST_F(Ordnerlage, VersteckteUndVerlinkteKopienZaehlenNicht) {
  markieren(".versteckt", "o1111111111");
  markieren("woanders/echt", "o1111111111");
  heim.ordner("daten");
  ASSERT_EQ(::symlink((heim / "woanders/echt").c_str(), (heim / "daten/link").c_str()), 0);
  markieren("daten/.kopie", "o1111111111");
  Eintrag e = lokal("o1111111111", heim / "daten/Uni");
  EXPECT_EQ(eintrag_zustand(e).zustand, Zustand::nicht_gefunden);
  Eintrag ohne = lokal("o1111111111", std::nullopt);
  EXPECT_EQ(eintrag_zustand(ohne).zustand, Zustand::nicht_gefunden);
  Eintrag k = konto();
  EXPECT_EQ(eintrag_zustand(k).zustand, Zustand::da);
}

// The serialised view lists zusatz keys in sorted order and tags the Dropbox folder under home as
// "dropbox".
TEST_F(Ordnerlage, AnsichtLokalUndKonto) {
  markieren("Dropbox/Uni", "o1111111111");
  markieren("Documents/Kelbo/innen", "o2222222222");
  heim.ordner("Documents/Kelbo");
  const std::string konto_ordner = heim / "Documents/Kelbo";
  Eintrag e = lokal("o1111111111", heim / "Dropbox/Uni", "Uni");
  e.zusatz = json::parse(R"({"b": 1, "a": 2})");
  auto a = eintrag_ansicht(e, konto_ordner, true, heim.pfad());
  EXPECT_FALSE(a.geaendert);
  EXPECT_EQ(json_kompakt(ansicht_json(a.ansicht)),
            R"({"id":"o1111111111","art":"lokal","name":"Uni","ort":")" + heim / "Dropbox/Uni" +
                R"(","erreichbar":true,"zustand":"da","wolke":"dropbox","angelegt":1,"zusatz":{"a":2,"b":1}})");

  // A local folder inside the account's folder gets state ist_konto, is not reachable, and has no
  // cloud tag.
  Eintrag innen = lokal("o2222222222", heim / "Documents/Kelbo/innen", "Innen");
  auto i = eintrag_ansicht(innen, konto_ordner, true, heim.pfad());
  EXPECT_EQ(i.ansicht.zustand, Zustand::ist_konto);
  EXPECT_FALSE(i.ansicht.erreichbar);
  EXPECT_FALSE(i.ansicht.wolke);

  // With the third argument false, the account entry reads nicht_gefunden. Its default name is
  // "Kelbo", its ort is the account folder, and wolke is written as an explicit null.
  Eintrag k = konto();
  auto ka = eintrag_ansicht(k, konto_ordner, false, heim.pfad());
  EXPECT_EQ(ka.ansicht.name, "Kelbo");
  EXPECT_EQ(ka.ansicht.ort, konto_ordner);
  EXPECT_EQ(ka.ansicht.zustand, Zustand::nicht_gefunden);
  EXPECT_EQ(json_kompakt(ansicht_json(ka.ansicht)).find(R"("wolke":null)") != std::string::npos, true);
  k.name = "Mein Konto";
  EXPECT_EQ(eintrag_ansicht(k, "", false, std::nullopt).ansicht.name, "Mein Konto");
  Eintrag namenlos = konto();
  EXPECT_EQ(eintrag_ansicht(namenlos, "", false, std::nullopt).ansicht.name, "Kelbo");
}

// listenordner returns only reachable local entries: the account entry and the missing folder are
// skipped. Passing an id leaves that entry out.
TEST_F(Ordnerlage, UeberlappungUndListenordner) {
  markieren("a/Uni", "o1111111111");
  Datei d{1, "konto", {konto(), lokal("o1111111111", heim / "a/Uni"), lokal("o2222222222", heim / "fehlt")}};
  auto lo = listenordner(d, "");
  ASSERT_EQ(lo.size(), 1u);
  EXPECT_EQ(lo[0].pfad, heim / "a/Uni");
  EXPECT_TRUE(listenordner(d, "o1111111111").empty());

  // Overlap is checked both ways. A path inside the account folder gives "konto", and a parent of
  // a list folder gives "liste". "/a/Unix" only shares a text prefix with "/a/Uni", so it does not
  // overlap.
  std::vector<Vergleichsordner> vergleich{{heim / "konto", true}, {heim / "a/Uni", false}};
  std::string k = *kanonisch(heim.pfad());
  EXPECT_EQ(ueberlappung_pruefen(k + "/konto/x", vergleich)->code, "konto");
  EXPECT_EQ(ueberlappung_pruefen(k + "/a", vergleich)->code, "liste");
  EXPECT_FALSE(ueberlappung_pruefen(k + "/a/Unix", vergleich));

  Eintrag e = lokal("o1111111111", heim / "a/Uni");
  // lokal_ueberlappt is true for an ancestor or a descendant of the entry's folder, and false for
  // an unrelated path or none.
  EXPECT_TRUE(lokal_ueberlappt(e, heim / "a"));
  EXPECT_TRUE(lokal_ueberlappt(e, heim / "a/Uni/drin"));
  EXPECT_FALSE(lokal_ueberlappt(e, heim / "b"));
  EXPECT_FALSE(lokal_ueberlappt(e, std::nullopt));
}

// --- paths, cloud tags and names -------------------------------------------------------------

TEST(Pfade, GleichOderDarin) {
  // gleich_oder_darin matches whole components only and is case-sensitive. Backslashes count as
  // separators, "." is not resolved, and a trailing slash on the second path is ignored.
  struct Fall {
    const char *a, *b;
    bool erwartet;
  } faelle[] = {
      {"/a/bc", "/a/b", false}, {"/a/b/c", "/a/b/", true}, {"/a/b", "/a/b", true},  {"/x/y", "/", true},
      {"/a/b", "/a/b/c", false}, {"/A/b", "/a/b", false},  {"\\a\\b\\c", "/a/b", true}, {"/a/./b", "/a/b", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(gleich_oder_darin(f.a, f.b), f.erwartet) << f.a << " in " << f.b;
  // Only trailing slashes are removed; inner repeated slashes stay.
  EXPECT_EQ(vergleichsform("/a//b///"), "/a//b");
}

// Tags come from the location relative to home h. Under Library/CloudStorage, known provider
// prefixes map to their tag, and anything else, including CloudStorage itself, maps to "cloud".
// Dropbox at home is matched case-sensitively as a whole name. Without a home there is no tag.
TEST(Pfade, Wolke) {
  const std::string h = "/home/u";
  struct Fall {
    std::string pfad;
    std::optional<std::string> marke;
  } faelle[] = {
      {h + "/Library/CloudStorage/OneDrive-Privat/x", "onedrive"},
      {h + "/Library/CloudStorage/GoogleDrive-a@b.de", "google"},
      {h + "/Library/CloudStorage/Box-Box", "cloud"},
      {h + "/Library/CloudStorage", "cloud"},
      {h + "/Library/CloudStorage/iCloud Drive", "icloud"},
      {h + "/Library/Mobile Documents/com~apple~CloudDocs", "icloud"},
      {h + "/Dropbox/x", "dropbox"},
      {h + "/dropbox/x", std::nullopt},
      {h + "/OneDrive", "onedrive"},
      {h + "/Google Drive/Uni", "google"},
      {h + "/Nextcloud/Uni", "cloud"},
      {h + "/Dropboxen", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(wolke_erkennen(f.pfad, h), f.marke) << f.pfad;
  EXPECT_FALSE(wolke_erkennen(h + "/Dropbox/x", std::nullopt));
}

// Control characters and Unicode spaces collapse to one space, and the ends are trimmed. A blank
// name gives none. The 80 limit counts characters, not bytes: 80 'ä' (160 bytes) pass, and 81
// fail.
TEST(Namen, Normalisieren) {
  struct Fall {
    std::string ein;
    std::optional<std::string> aus;
  } faelle[] = {
      {"  Lineare\tAlgebra  ", "Lineare Algebra"},
      {"a\x01\x7f" "b", "a b"},
      {"a\xC2\x85\xC2\xA0\xE3\x80\x80" "b", "a b"},  // NEL, no-break and ideographic space
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(name_normalisieren(f.ein), f.aus) << f.ein;
  std::string umlaute;
  for (int i = 0; i < 80; ++i) umlaute += "ä";
  EXPECT_EQ(name_normalisieren(umlaute), umlaute);
  EXPECT_FALSE(name_normalisieren(umlaute + "ä"));
}

// A trailing slash or "." is ignored, and root or ".." gives none. An invalid byte becomes the
// UTF-8 replacement character.
TEST(Namen, AusPfad) {
  EXPECT_EQ(name_aus_pfad("/daten/Uni"), "Uni");
  EXPECT_EQ(name_aus_pfad("/daten/Uni/"), "Uni");
  EXPECT_EQ(name_aus_pfad("/daten/Uni/."), "Uni");
  EXPECT_FALSE(name_aus_pfad("/"));
  EXPECT_FALSE(name_aus_pfad("/daten/.."));
  EXPECT_EQ(name_aus_pfad("/daten/\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelbo

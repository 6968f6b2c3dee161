/*
 * Tests the storage watch: counting a page's IndexedDB databases and local storage in a data
 * folder, writing a compact JSON state file, and reading it back strictly. It also tests the
 * startup check, which reads the previous state, counts afresh and writes the new state. The check
 * reports a finding when the previous state for the same folder had databases and none are counted
 * now. A finding goes to stderr as one line and is appended to a log beside the state file. Each
 * test works in its own temporary folder, removed when it ends.
 */
#include "speicher/speicher_wache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelbo {
namespace {

namespace fs = std::filesystem;

// Found through __FILE__, so the fixtures must sit next to this source file when the tests run.
const fs::path FIXTURES = fs::path(__FILE__).parent_path() / "fixtures_speicher";

std::string lesen(const fs::path& p) {
  std::ifstream e(p, std::ios::binary);
  std::stringstream s;
  s << e.rdbuf();
  return s.str();
}

void schreiben(const fs::path& p, const std::string& inhalt) {
  fs::create_directories(p.parent_path());
  // Creates missing parent folders first. The temporary stream is flushed and closed at the end of
  // the statement.
  std::ofstream(p, std::ios::binary) << inhalt;
}

class Tempordner {
 public:
  Tempordner() {
    std::string vorlage = (fs::temp_directory_path() / "kelbo-wache-XXXXXX").string();
    // mkdtemp creates a unique folder by filling in the trailing XXXXXX of the buffer in place.
    pfad_ = mkdtemp(vorlage.data());
  }
  ~Tempordner() {
    std::error_code f;
    // Uses the error_code overload so that cleanup in a destructor never throws.
    fs::remove_all(pfad_, f);
  }
  const fs::path& pfad() const { return pfad_; }

  // "a/b/" makes a directory, anything else an empty file (parents made on the way).
  void anlegen(const std::vector<std::string>& eintraege) const {
    for (const auto& e : eintraege) {
      if (e.ends_with("/"))
        fs::create_directories(pfad_ / e);
      else
        schreiben(pfad_ / e, "");
    }
  }

 private:
  fs::path pfad_;
};

// The second argument is the name the page's storage folders are matched on, as in
// kelbo_localhost_0 below.
Speicherzahlen zaehlen(const Tempordner& t) { return speicher_zaehlen_in(t.pfad().string(), "kelbo"); }

TEST(SpeicherZaehlen, EngineLayoutZaehltNurDieDatenbankenDerSeite) {
  Tempordner t;
  fs::copy(FIXTURES / "engine", t.pfad(), fs::copy_options::recursive);
  auto z = zaehlen(t);
  EXPECT_EQ(z.idb, 2u) << "two databases of kelbo_localhost_0; another origin and a folder without "
                          "its database file do not count";
  EXPECT_TRUE(z.local_storage);

  // After the database folder and the page's own local storage file are removed, the other
  // origin's files must count as nothing.
  fs::remove_all(t.pfad() / "databases");
  fs::remove(t.pfad() / "localstorage" / "kelbo_localhost_0.localstorage");
  z = zaehlen(t);
  EXPECT_EQ(z.idb, 0u);
  EXPECT_FALSE(z.local_storage) << "only the page's own local storage counts";
}

struct Fall {
  const char* name;
  std::vector<std::string> eintraege;
  std::vector<std::pair<std::string, std::string>> ursprung;  // path of an "origin" file, content
  std::uint32_t idb;
  bool local_storage;
};

TEST(SpeicherZaehlen, UrsprungsordnerUndSuche) {
  // When an origin file names the page, only that origin's folder is counted: a and b have
  // database files, c has none and is skipped, and h3 belongs to another origin. A Default tree
  // without the page's origin ends the search. Otherwise a search looks for IndexedDB folders,
  // counting each entry inside them, and for LocalStorage or Local Storage folders. It never
  // descends into an IndexedDB folder. It finds IndexedDB as the ninth path component but not as
  // the tenth.
  const std::vector<Fall> faelle = {
      {"Ursprungsordner der Seite",
       {"Default/h1/h2/IndexedDB/a/IndexedDB.sqlite3", "Default/h1/h2/IndexedDB/b/IndexedDB.sqlite3",
        "Default/h1/h2/IndexedDB/c/", "Default/h1/h2/LocalStorage/localstorage.sqlite3",
        "Default/h1/h3/IndexedDB/a/IndexedDB.sqlite3"},
       {{"Default/h1/h2/origin", "\x05kelbo\x09localhost"}, {"Default/h1/h3/origin", "https://example.org"}},
       2,
       true},
      {"Default ohne Ursprung der Seite schaut nirgends sonst",
       {"Default/h1/h2/IndexedDB/a/IndexedDB.sqlite3", "x/y/IndexedDB/a/", "x/y/IndexedDB/b/"},
       {},
       0,
       false},
      {"Suche drei Ebenen tief", {"a/b/c/IndexedDB/eins/", "a/b/c/IndexedDB/zwei", "q/Local Storage/"}, {}, 2, true},
      {"Suche: LocalStorage", {"a/LocalStorage/"}, {}, 0, true},
      {"Suche: nicht in IndexedDB hinein", {"IndexedDB/a/IndexedDB/x/", "IndexedDB/b/"}, {}, 2, false},
      {"Suche: IndexedDB neun Ebenen unter D erkannt", {"1/2/3/4/5/6/7/8/IndexedDB/a/"}, {}, 1, false},
      {"Suche: IndexedDB zehn Ebenen unter D nicht mehr", {"1/2/3/4/5/6/7/8/9/IndexedDB/a/"}, {}, 0, false},
      {"Suche: leer", {"a/b/", "datei"}, {}, 0, false},
  };
  for (const auto& f : faelle) {
    Tempordner t;
    t.anlegen(f.eintraege);
    for (const auto& [pfad, inhalt] : f.ursprung) schreiben(t.pfad() / pfad, inhalt);
    auto z = zaehlen(t);
    EXPECT_EQ(z.idb, f.idb) << f.name;
    EXPECT_EQ(z.local_storage, f.local_storage) << f.name;
  }
}

// Members are written without spaces in the fixed order idb, local_storage, zeit, ordner. Quotes
// and backslashes are escaped, and non-ASCII text passes through.
TEST(SpeicherStandDatei, KompaktInFesterReihenfolge) {
  EXPECT_EQ(speicher_stand_json({3, true, "1700000000", "/home/a/.local/share/app"}),
            R"({"idb":3,"local_storage":true,"zeit":"1700000000","ordner":"/home/a/.local/share/app"})");
  EXPECT_EQ(speicher_stand_json({0, false, "0", "/p\"\\ä"}),
            "{\"idb\":0,\"local_storage\":false,\"zeit\":\"0\",\"ordner\":\"/p\\\"\\\\ä\"}");
}

TEST(SpeicherStandDatei, LesenVerlangtAlleVierFelder) {
  const std::string gut = R"({"idb":3,"local_storage":true,"zeit":"17","ordner":"/d"})";
  auto s = speicher_stand_lesen(gut);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->idb, 3u);
  EXPECT_TRUE(s->local_storage);
  EXPECT_EQ(s->zeit, "17");
  EXPECT_EQ(s->ordner, "/d");
  EXPECT_EQ(speicher_stand_lesen(speicher_stand_json(*s))->ordner, "/d");

  // Surrounding whitespace, any member order and unknown extra members are accepted. idb may reach
  // the 32-bit maximum, and the strings may be empty.
  const std::vector<std::string> lesbar = {
      " \n{ \"v\": 1, \"ordner\":\"/d\",\"zeit\":\"17\",\"local_storage\":false,\"idb\":0 }\t\r\n",
      R"({"idb":4294967295,"local_storage":true,"zeit":"","ordner":"","x":{"y":[1,2]}})",
  };
  for (const auto& text : lesbar) EXPECT_TRUE(speicher_stand_lesen(text)) << text;

  // Refused: a missing member; an idb that is negative, fractional, quoted or above 32 bits; wrong
  // types; a duplicate member; trailing text or a second value; truncation; and an array in place
  // of an object.
  const std::vector<std::string> unlesbar = {
      "",
      R"({"idb":3,"local_storage":true,"zeit":"17"})",
      R"({"local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":-1,"local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":1.5,"local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":"3","local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":4294967296,"local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":3,"local_storage":"true","zeit":"17","ordner":"/d"})",
      R"({"idb":3,"local_storage":true,"zeit":17,"ordner":"/d"})",
      R"({"idb":3,"local_storage":true,"zeit":"17","ordner":null})",
      R"({"idb":3,"idb":3,"local_storage":true,"zeit":"17","ordner":"/d"})",
      R"({"idb":3,"local_storage":true,"zeit":"17","ordner":"/d"} x)",
      R"({"idb":3,"local_storage":true,"zeit":"17","ordner":"/d"}{})",
      R"({"idb":3,"local_storage":true,"zei)",
      R"([3,true,"17","/d"])",
  };
  for (const auto& text : unlesbar) EXPECT_FALSE(speicher_stand_lesen(text)) << text;
}

class SpeicherWacheTest : public ::testing::Test {
 protected:
  Tempordner t;
  fs::path d = t.pfad() / "app";
  // Two of the six folders point to d and the rest are unset. The state and log files live in d.
  Verzeichnisse v{std::nullopt, std::nullopt, d.string(), d.string(), std::nullopt, std::nullopt};
  fs::path stand = d / "speicher-wache.json";
  fs::path log = d / "speicher-wache.log";

  // stderr is captured around the check so tests can compare its output; passing null discards it.
  std::optional<SpeicherBefund> pruefen(std::string* stderr_text = nullptr) {
    ::testing::internal::CaptureStderr();
    auto b = speicher_wache_pruefen(v);
    std::string s = ::testing::internal::GetCapturedStderr();
    if (stderr_text) *stderr_text = s;
    return b;
  }

  void vorher(std::uint32_t idb, bool ls, const std::string& ordner) {
    schreiben(stand, speicher_stand_json({idb, ls, "1700000000", ordner}));
  }

  void zwei_datenbanken() {
    t.anlegen({"app/databases/indexeddb/v1/kelbo_localhost_0/a/IndexedDB.sqlite3",
               "app/databases/indexeddb/v1/kelbo_localhost_0/b/IndexedDB.sqlite3"});
  }
};

TEST_F(SpeicherWacheTest, ErsterStartSchreibtDenStandOhneBefund) {
  zwei_datenbanken();
  std::string fehlerausgabe;
  // With no previous state the first check only records: two databases, no local storage, the
  // folder and a decimal time. No log file is created.
  EXPECT_FALSE(pruefen(&fehlerausgabe));
  EXPECT_EQ(fehlerausgabe, "");
  auto s = speicher_stand_lesen(lesen(stand));
  ASSERT_TRUE(s) << lesen(stand);
  EXPECT_EQ(s->idb, 2u);
  EXPECT_FALSE(s->local_storage);
  EXPECT_EQ(s->ordner, d.string());
  EXPECT_FALSE(s->zeit.empty());
  EXPECT_EQ(s->zeit.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(SpeicherWacheTest, VerlustWirdGemeldetProtokolliertUndNurEinmalGefunden) {
  zwei_datenbanken();
  ASSERT_FALSE(pruefen());
  fs::remove_all(d / "databases");
  // An existing line shows that the finding is appended, not written over.
  schreiben(log, "alte Zeile\n");

  std::string fehlerausgabe;
  auto b = pruefen(&fehlerausgabe);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->vorher.idb, 2u);
  EXPECT_EQ(b->jetzt.idb, 0u);
  EXPECT_EQ(b->jetzt.ordner, d.string());
  EXPECT_EQ(b->protokoll, log.string());

  // The line joins the current time, the previous time, the earlier counts and folder, and the
  // current counts. stderr gets the same line behind a fixed prefix.
  const std::string zeile = b->jetzt.zeit + " VERLUST: beim Start " + b->vorher.zeit +
                            " lagen 2 IndexedDB-Datenbanken (localStorage: false) in " + d.string() +
                            ", jetzt 0 (localStorage: false)\n";
  EXPECT_EQ(fehlerausgabe, "Kelbo-Desktop Speicherwache: " + zeile);
  EXPECT_EQ(lesen(log), "alte Zeile\n" + zeile);
  EXPECT_EQ(speicher_stand_lesen(lesen(stand))->idb, 0u);

  // The state now records 0, so the next start has nothing to lose and the log stays unchanged.
  EXPECT_FALSE(pruefen()) << "the start after a loss has nothing to compare against";
  EXPECT_EQ(lesen(log), "alte Zeile\n" + zeile);
}

TEST_F(SpeicherWacheTest, KeinVerlust) {
  struct Lauf {
    const char* name;
    std::uint32_t idb;
    bool ls;
    std::string ordner;
    bool jetzt_datenbanken;
  };
  // No finding in any of these: a different folder, a folder that only matches as a prefix with a
  // trailing slash, a previous count of 0, or databases still present. The state is rewritten with
  // the current count in every case.
  const std::vector<Lauf> faelle = {
      {"anderer Ordner", 3, true, "/ein/anderer/ordner", false},
      {"vorher schon 0", 0, true, d.string(), false},
      {"nur localStorage weg", 3, true, d.string(), true},
      {"Ordner nur als Präfix gleich", 3, false, d.string() + "/", false},
  };
  for (const auto& f : faelle) {
    fs::remove_all(d);
    if (f.jetzt_datenbanken) zwei_datenbanken();
    vorher(f.idb, f.ls, f.ordner);
    std::string fehlerausgabe;
    EXPECT_FALSE(pruefen(&fehlerausgabe)) << f.name;
    EXPECT_EQ(fehlerausgabe, "") << f.name;
    EXPECT_FALSE(fs::exists(log)) << f.name;
    EXPECT_EQ(speicher_stand_lesen(lesen(stand))->idb, f.jetzt_datenbanken ? 2u : 0u) << f.name;
  }
}

TEST_F(SpeicherWacheTest, UnlesbarerVorstandZaehltAlsFehlendUndWirdErsetzt) {
  // A truncated or incomplete state counts as no state: there is no finding, and a readable state
  // replaces it.
  for (const std::string alt : {R"({"idb":3,"local_storage":true,"zei)", R"({"idb":3,"local_storage":true})"}) {
    schreiben(stand, alt);
    EXPECT_FALSE(pruefen()) << alt;
    EXPECT_TRUE(speicher_stand_lesen(lesen(stand))) << alt;
  }
}

TEST_F(SpeicherWacheTest, NichtSchreibbaresProtokollHaeltDenBefundNichtAuf) {
  vorher(3, true, d.string());
  fs::create_directories(log);  // a folder in the log's place: opening it for writing fails
  std::string fehlerausgabe;
  auto b = pruefen(&fehlerausgabe);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->protokoll, log.string());
  // The message still reaches stderr, and the state is still updated to 0.
  EXPECT_NE(fehlerausgabe.find("Kelbo-Desktop Speicherwache: "), std::string::npos);
  EXPECT_EQ(speicher_stand_lesen(lesen(stand))->idb, 0u);
}

TEST_F(SpeicherWacheTest, OhneVerzeichnisWirdNichtsGelesenOderGeschrieben) {
  vorher(3, true, d.string());
  const std::string vorher_text = lesen(stand);
  // Unsetting either folder makes the check return nothing and leaves the state file untouched.
  for (auto ohne : {&Verzeichnisse::lokal, &Verzeichnisse::daten}) {
    Verzeichnisse teil = v;
    teil.*ohne = std::nullopt;
    EXPECT_FALSE(speicher_wache_pruefen(teil));
    EXPECT_EQ(lesen(stand), vorher_text);
  }
}

TEST_F(SpeicherWacheTest, BefehlAntwortetNullOderDenBefund) {
  // No finding answers JSON null. A finding answers its previous state, current state and log
  // path, and the result is the same on repeated calls.
  EXPECT_EQ(speicher_wache_antwort(SpeicherWache{std::nullopt}).dump(), "null");
  SpeicherWache w{SpeicherBefund{{3, true, "10", "/d"}, {0, false, "20", "/d"}, "/d/speicher-wache.log"}};
  const std::string erwartet =
      R"({"vorher":{"idb":3,"local_storage":true,"zeit":"10","ordner":"/d"},)"
      R"("jetzt":{"idb":0,"local_storage":false,"zeit":"20","ordner":"/d"},"protokoll":"/d/speicher-wache.log"})";
  EXPECT_EQ(speicher_wache_antwort(w).dump(), erwartet);
  EXPECT_EQ(speicher_wache_antwort(w).dump(), erwartet);
}

}  // namespace
}  // namespace kelbo

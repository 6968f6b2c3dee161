/*
 * Tests for the basic library: UTF-8 repair, strict JSON reading, JSON writing and its size
 * computed without writing, percent decoding, ASCII case folding, parent folders by path text,
 * atomic writes, temporary names and whole-file reading. Each test of the Schreiben fixture gets a
 * fresh Testheim, so its files and its HOME never leak into other tests. The crash tests fork a
 * writer, kill it with SIGKILL at a chosen moment, and then check what is left on disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "gemeinsam/sonderdateien.hpp"
#include "gemeinsam/testheim.hpp"
#include "gemeinsam/verschachtelt.hpp"
#include "grund/ascii.hpp"
#include "grund/atomar.hpp"
#include "grund/json.hpp"
#include "grund/lesen.hpp"
#include "grund/ordnerpfad.hpp"
#include "grund/prozent.hpp"
#include "grund/utf8.hpp"

namespace kelbo {
namespace {

// The UTF-8 bytes of the replacement character U+FFFD.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, ErsetztJedeUngueltigeFolgeDurchEinErsatzzeichen) {
  // A truncated sequence yields one replacement, while a surrogate, an overlong form or a value
  // above U+10FFFF yields one replacement per byte.
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Uni Ä €", "Uni Ä €"},
      {"a\xFF" "b", "a" + FFFD + "b"},
      {"\xE2\x82", FFFD},                            // cut short: one replacement
      {"\xE2\x82(", FFFD + "("},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},          // surrogate
      {"\xC0\xAF", FFFD + FFFD},                     // overlong
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(utf8_text(f.ein), f.aus) << f.ein;
    // The check is tied to the repair: a text counts as valid exactly when repairing it leaves it
    // unchanged.
    EXPECT_EQ(utf8_gueltig(f.ein), f.ein == f.aus) << f.ein;
  }
}

TEST(JsonStreng, NimmtGenauEinenWertMitLeerraumDrumherum) {
  EXPECT_TRUE(json_streng_lesen(" \t\r\n{\"a\": 1}\n "));
  // The inputs cover an unclosed value, trailing text, two values, empty input, a trailing comma,
  // a comment and invalid UTF-8 inside a string.
  for (const char* kaputt : {"{", "{} x", "{}{}", "", "{\"a\":1,}", "// x\n{}", "\"\xFF\""})
    EXPECT_FALSE(json_streng_lesen(kaputt)) << kaputt;
}

TEST(JsonStreng, ByteOrderMarkUndNulSindKeinJson) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes; a plain literal would end at the first one.
  for (const std::string& kaputt : {"\xEF\xBB\xBF{}"s, "{}\0"s, "{\"v\":1}\0garbage"s, "{\0}"s, "\0{}"s,
                                    " \xEF\xBB\xBF{}"s, "{}\xEF\xBB\xBF"s, "\xEF\xBB\xBF"s})
    EXPECT_FALSE(json_streng_lesen(kaputt)) << kaputt;
}

TEST(JsonStreng, ZuTiefeWerteWerdenAnDerGrenzeAbgeschnitten) {
  const std::size_t L = JSON_TIEFE_HOECHSTENS;
  for (bool objekte : {false, true}) {
    // The values sit at the limit, one past it, and far beyond anything a recursive reader's stack
    // could take.
    for (std::size_t n : {L, L + 1, std::size_t{300000}}) {
      auto g = json_streng_lesen(test::verschachtelt(n, objekte));
      ASSERT_TRUE(g) << n;
      std::size_t tiefe = 0;
      const nlohmann::json* w = &g->wert;
      // Walks down the first member and checks at each level that the second member survived, so a
      // cut keeps the siblings.
      while (w->is_structured()) {
        ++tiefe;
        EXPECT_EQ(w->size(), 2u);
        ASSERT_EQ(objekte ? (*w)["b"] : (*w)[1], 1);
        w = objekte ? &(*w)["a"] : &(*w)[0];
      }
      EXPECT_EQ(tiefe, std::min(n, L)) << n;
      // Past the limit the deepest kept container holds null in place of the rest: with n = L + 1
      // there are L levels and a null at the bottom.
      EXPECT_EQ(*w, n > L ? nlohmann::json(nullptr) : nlohmann::json(0)) << n;
    }
  }
}

TEST(JsonStreng, MerktWoEinNameDoppeltVorkommt) {
  auto g = json_streng_lesen(R"({"a": 1, "l": [{}, {"x": 1, "x": 2}], "a": 3})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->wert["a"], 3);
  EXPECT_EQ(g->wert["l"][1]["x"], 2);
  std::vector<std::vector<std::string>> erwartet{{"l", "1"}, {}};
  // The later duplicate wins its value, and each object holding a duplicate is recorded by its
  // path of names and indices, the inner one before the root.
  EXPECT_EQ(g->doppelt, erwartet);
}

TEST(JsonSchreiben, HuebscheFormOhneSchlusszeilenumbruch) {
  JsonGeordnet j = JsonGeordnet::object();
  j["z"] = "a/b \"q\" \\ \x01 ä";
  j["leer"] = JsonGeordnet::array();
  j["o"] = JsonGeordnet::object();
  j["l"] = {1, true};
  EXPECT_EQ(json_huebsch(j),
            "{\n  \"z\": \"a/b \\\"q\\\" \\\\ \\u0001 ä\",\n  \"leer\": [],\n  \"o\": {},\n  \"l\": [\n    1,\n"
            "    true\n  ]\n}");
}

TEST(Prozent, NachsichtigLaesstStehenWasStrengAblehnt) {
  struct Fall {
    std::string_view ein;
    std::string nachsichtig;
    std::optional<std::string> streng;
  };
  // A percent sign not followed by two hex digits stays as text when decoding leniently and makes
  // strict decoding fail; in "%%41" the first sign stays and %41 becomes A.
  const std::vector<Fall> faelle = {
      {"", "", ""},
      {"a%20b", "a b", "a b"},
      {"%2f%2F", "//", "//"},
      {"%41%", "A%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz1", "%zz1", std::nullopt},
      {"x%41", "xA", "xA"},
      {"%%41", "%A", std::nullopt},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(prozent_dekodieren(f.ein), f.nachsichtig) << f.ein;
    EXPECT_EQ(prozent_streng_dekodieren(f.ein), f.streng) << f.ein;
  }
}

TEST(Ascii, GleichOhneFallAendertNurAbisZ) {
  struct Fall {
    std::string_view a, b;
    bool gleich;
  };
  // The bytes "[" and "{" differ only by 0x20, like a letter's two cases, and still must not
  // match; the two Latin-1 bytes must not match either.
  const std::vector<Fall> faelle = {
      {"Content-Type", "content-type", true}, {"XN--", "xn--", true}, {"%2E", "%2e", true},
      {"abc", "abcd", false},                 {"\xC4", "\xE4", false}, {"[", "{", false},
      {"", "", true},
  };
  for (const auto& f : faelle) EXPECT_EQ(gleich_ohne_fall(f.a, f.b), f.gleich) << f.a << " " << f.b;
}

TEST(Elternordner, NachDemTextDesPfads) {
  struct Fall {
    std::string_view pfad;
    std::optional<std::string> eltern;
  };
  // Trailing and repeated slashes are ignored, the root has no parent, and a bare name has the
  // empty text as its parent.
  const std::vector<Fall> faelle = {
      {"", std::nullopt},  {"/", std::nullopt}, {"///", std::nullopt}, {"name", ""},
      {"/a", "/"},         {"/a/b", "/a"},      {"/a/b/", "/a"},       {"/a//b", "/a"},
      {"//a", "/"},        {"a/b", "a"},
  };
  for (const auto& f : faelle) EXPECT_EQ(elternordner(f.pfad), f.eltern) << f.pfad;
}

TEST(JsonSchreiben, GliederInIhrerFolgeLeereOptionaleFehlen) {
  const std::optional<std::string> da = "x", fehlt;
  const std::vector<int> zahlen = {3, 1};
  // An empty optional drops its member, json_oder_null writes an explicit null, and members keep
  // the order given.
  auto j = json_objekt({{"z", 1},
                        {"da", da},
                        {"fehlt", fehlt},
                        {"null", json_oder_null(fehlt)},
                        {"a", json_liste(zahlen, [](int n) { return JsonGeordnet(n * 2); })}});
  EXPECT_EQ(json_kompakt(j), R"({"z":1,"da":"x","null":null,"a":[6,2]})");
}

TEST(JsonSchreiben, SortiertNamenNachBytesInJederTiefe) {
  auto w = nlohmann::json::parse(R"({"b": {"ä": 1, "B": 2, "a": 3}, "a": [{"y": 1, "x": 2}]})");
  // Names are ordered by their bytes, so "B" (0x42) comes before "a" (0x61), which comes before
  // the multibyte "ä", and objects inside arrays are sorted too.
  EXPECT_EQ(json_kompakt(json_sortiert(w)), R"({"a":[{"x":2,"y":1}],"b":{"B":2,"a":3,"ä":1}})");
}

TEST(JsonSchreiben, KompakteGroesseOhneSchreiben) {
  const char* faelle[] = {
      "null", "0", "-12", "1.5", "1e300", "\"\"", "\"a\\\"b\\\\c\\u0001\\u001f ä \\ud83d\\ude00\"", "[]", "{}",
      "[[],{},[1,[2,[3]]]]", R"({"b":{"y":[true,false,null],"x":{}},"a":"\u00e4","":0})",
  };
  for (const char* f : faelle) {
    auto w = nlohmann::json::parse(f);
    auto o = JsonGeordnet::parse(f);
    const std::size_t n = w.dump().size();
    for (auto handler : {nlohmann::json::error_handler_t::strict, nlohmann::json::error_handler_t::replace}) {
      // A size within the limit is exact, and it is the same under both handlers as long as the
      // text is valid UTF-8.
      EXPECT_EQ(json_kompakt_groesse(w, 10000, handler), n) << f;
      EXPECT_EQ(json_kompakt_groesse(o, 10000, handler), o.dump().size()) << f;
      EXPECT_EQ(json_kompakt_groesse(w, n, handler), n) << f;
      // A size above the limit is reported as the limit plus one, so with limit n - 1 the answer
      // is n.
      EXPECT_EQ(json_kompakt_groesse(w, n - 1, handler), n) << f;
    }
  }
  // Text that is not UTF-8: none with the strict handler, the replacement's length otherwise.
  nlohmann::json ungueltig = {{"k", "a\xFF"}};
  EXPECT_EQ(json_kompakt_groesse(ungueltig, 100, nlohmann::json::error_handler_t::strict), std::nullopt);
  EXPECT_EQ(json_kompakt_groesse(ungueltig, 100, nlohmann::json::error_handler_t::replace),
            ungueltig.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
  // A value far deeper than any stack stops at the limit.
  nlohmann::json tief = nlohmann::json::array();
  for (int i = 0; i < 300000; ++i) {
    nlohmann::json aussen = nlohmann::json::array();
    // Moving the inner value in keeps the building from copying the whole nest 300000 times.
    aussen.push_back(std::move(tief));
    tief = std::move(aussen);
  }
  // Limit 4096 gives 4097: the count stops once it exceeds the limit, before the recursion goes
  // deep.
  EXPECT_EQ(json_kompakt_groesse(tief, 4096, nlohmann::json::error_handler_t::strict), 4097u);
}

class Schreiben : public ::testing::Test {
 protected:
  test::Testheim heim;
  // The names are sorted so that comparisons do not depend on directory order, and hidden
  // leftovers such as temporary files show up.
  std::vector<std::string> inhalt(const std::string& ordner) {
    std::vector<std::string> namen;
    for (const auto& e : std::filesystem::directory_iterator(ordner)) namen.push_back(e.path().filename());
    std::sort(namen.begin(), namen.end());
    return namen;
  }
};

TEST_F(Schreiben, LegtElternAnUndHinterlaesstNurDasZiel) {
  auto ziel = heim / "a/b/c/liste.json";
  ASSERT_TRUE(atomar_schreiben(ziel, "eins"));
  ASSERT_TRUE(atomar_schreiben(ziel, "zwei"));
  EXPECT_EQ(heim.lesen("a/b/c/liste.json"), "zwei");
  // Only the target is listed, so neither write left a temporary file beside it.
  EXPECT_EQ(inhalt(heim / "a/b/c"), std::vector<std::string>{"liste.json"});
}

TEST_F(Schreiben, FehlschlagLaesstZielUnverdorbenUndKeinTemp) {
  // The target is a non-empty folder: the rename fails after the temporary file was written.
  heim.schreiben("ziel/drin", "x");
  auto r = atomar_schreiben(heim / "ziel", "neu");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Is a directory (os error 21)");
  // The home holds only the old folder, so the temporary file written before the failed rename was
  // removed.
  EXPECT_EQ(inhalt(heim.pfad()), std::vector<std::string>{"ziel"});
  EXPECT_EQ(heim.lesen("ziel/drin"), "x");

  heim.schreiben("datei", "x");
  r = atomar_schreiben(heim / "datei/unter/x.json", "neu");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Not a directory (os error 20)");

  // A bare file name and the root both fail before any writing, with the same text.
  for (const char* ohne : {"x.json", "/"}) {
    r = atomar_schreiben(ohne, "neu");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.fehler(), "kein Elternordner");
  }
}

TEST(Tempname, ZaehltProzessweitHoch) {
  auto a = tempnummer();
  auto n = tempname();
  // Assumes that nothing else takes a number between the two calls: if tempnummer gives 5, the
  // name ends in "-6".
  EXPECT_EQ(n, ".kelbo-tmp-" + std::to_string(getpid()) + "-" + std::to_string(a + 1));
}

// A writer killed at any point leaves the old or the new record, never anything else.
TEST_F(Schreiben, AbbruchDurchSigkillLaesstAltOderNeu) {
  const std::string ziel = heim / "zustand.json";
  // The two records differ in length and in byte, so a torn or mixed file cannot equal either one.
  const std::string alt(20000, 'a'), neu(30000, 'b');
  ASSERT_TRUE(atomar_schreiben(ziel, alt));
  // The fixed seed makes the kill moments, up to 20 ms after the fork, the same in every run.
  std::mt19937 zufall(4711);
  for (int runde = 0; runde < 25; ++runde) {
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      // The child never leaves this loop; only the kill ends it.
      for (int i = 0;; ++i) (void)atomar_schreiben(ziel, i % 2 ? alt : neu);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % 20000));
    ::kill(kind, SIGKILL);
    ::waitpid(kind, nullptr, 0);
    auto gelesen = ganz_lesen(ziel);
    ASSERT_TRUE(gelesen);
    ASSERT_TRUE(*gelesen == alt || *gelesen == neu) << "round " << runde << ": " << gelesen->size() << " bytes";
  }
}

// A writer killed while the content is on its way leaves the target as it was and nothing beside it.
TEST_F(Schreiben, AbbruchMittenImSchreibenHinterlaesstKeinTemp) {
  using Schreiber = Ergebnis<void> (*)(const std::string&, std::string_view);
  const std::pair<const char*, Schreiber> faelle[] = {{"atomar_schreiben", &atomar_schreiben},
                                                      {"datei_ersetzen", &datei_ersetzen}};
  const std::string ordner = heim / "ordner";
  const std::string ziel = ordner + "/zustand.json";
  // 64 MiB keeps the write going long enough to catch the child while it is still writing.
  const std::string gross(64 << 20, 'n');
  for (const auto& [name, schreiben] : faelle) {
    ASSERT_TRUE(atomar_schreiben(ziel, "alt"));
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // _exit skips the exit handlers and test state that the child shares with the parent.
    if (kind == 0) _exit(schreiben(ziel, gross) ? 0 : 1);
    // The writer is caught once it holds a file in the folder open, which is only the new content.
    bool erwischt = false;
    const std::string fds = "/proc/" + std::to_string(kind) + "/fd";
    while (!erwischt) {
      std::error_code f;
      // A failed listing means the child's /proc entry is gone, so polling stops.
      std::filesystem::directory_iterator it(fds, f);
      if (f) break;
      for (const auto& e : it) {
        auto wohin = std::filesystem::read_symlink(e.path(), f);
        if (!f && wohin.string().starts_with(ordner + "/")) erwischt = true;
      }
      int status;
      // If the child exits before it was caught, polling stops and the assertion below fails.
      if (!erwischt && ::waitpid(kind, &status, WNOHANG) == kind) break;
    }
    ::kill(kind, SIGKILL);
    ::waitpid(kind, nullptr, 0);
    ASSERT_TRUE(erwischt) << name << ": the writer ended before it was caught";
    EXPECT_EQ(heim.lesen("ordner/zustand.json"), "alt") << name;
    // The folder still lists only the target, even though the writer died with its file open.
    EXPECT_EQ(inhalt(ordner), std::vector<std::string>{"zustand.json"}) << name;
  }
}

// Only a regular file of bounded size is read; anything else fails at once, never blocking.
TEST_F(Schreiben, GanzLesenNurGewoehnlicheDateien) {
  auto faelle = test::sonderdateien();
  faelle.push_back({"ordner", [](const std::string& p) { std::filesystem::create_directory(p); }});
  faelle.push_back({"zu gross", [](const std::string& p) {
                      std::ofstream(p, std::ios::binary).put('{');
                      // resize_file makes the file one byte larger than MAX_LESEN without writing
                      // that content.
                      std::filesystem::resize_file(p, MAX_LESEN + 1);
                    }});
  for (const auto& f : faelle) {
    const std::string pfad = heim / f.art;
    f.anlegen(pfad);
    int nummer = 0;
    // ohne_haengen turns a read that blocks, for example on the FIFO, into a failed run instead of
    // a hang.
    auto r = test::ohne_haengen([&] { return ganz_lesen(pfad, &nummer); });
    EXPECT_FALSE(r) << f.art;
    EXPECT_NE(nummer, 0) << f.art;
    // The error number must be set and must not be ENOENT, so the failure comes from the kind of
    // file rather than a missing name.
    EXPECT_NE(nummer, ENOENT) << f.art;
  }
  heim.schreiben("gewoehnlich", "{}");
  // A link to a regular file is followed and read like the file itself.
  std::filesystem::create_symlink(heim / "gewoehnlich", heim / "zeiger");
  for (const char* name : {"gewoehnlich", "zeiger"}) {
    auto r = ganz_lesen(heim / name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, "{}");
  }
}

}  // namespace
}  // namespace kelbo

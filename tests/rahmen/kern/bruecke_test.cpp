/*
 * Tests how the bridge turns an incoming request into a command call. It checks the key and the
 * method, takes the command name from the path, and keeps the body as raw bytes or reads it as
 * JSON depending on the content type. anfrage_annehmen fetches the body through a callback, so a
 * refused request never reads it; anfrage_lesen takes a body that is already present.
 * seitenaufruf_lesen reads the same call from typed fields instead of headers, and the tests
 * compare it with the header path case by case, including which refusal is chosen first. Global
 * operator new is replaced to count allocations, so one test can check that reading a nested body
 * grows linearly with depth. Responses built from JSON, bytes and failures are checked last.
 */
#include "rahmen/kern/bruecke.hpp"

#include "gemeinsam/verschachtelt.hpp"
#include "grund/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

// Every allocation of this test program is counted, so that the cost of reading a body can be
// told by how the count grows with its depth.
namespace {
// Every global operator new in the process increments this, gtest's own allocations included, so
// the depth test only uses differences taken around a single call.
std::atomic<std::size_t> zuteilungen{0};
}
void* operator new(std::size_t n) {
  ++zuteilungen;
  // A zero-byte request still gets a non-null block, as operator new must return one. A failed
  // malloc throws, like the standard operator.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes are replaced along with new, because blocks that came from malloc must be released
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelbo::rahmen {
namespace {

// The key the bridge is told to expect; post sends it as a header in every request it builds.
constexpr const char* KEY = "abcdefghij0123456789";

// Builds a POST that carries the valid key header. An empty content type leaves that header out
// entirely, and extra headers are appended after the key and type.
Brueckenanfrage post(std::string pfad, std::string art, Bytes koerper,
                     std::vector<std::pair<std::string, std::string>> weitere = {}) {
  Brueckenanfrage a;
  a.methode = "POST";
  a.pfad = std::move(pfad);
  a.kopfzeilen = {{"X-Rahmen-Schluessel", KEY}};
  if (!art.empty()) a.kopfzeilen.emplace_back("Content-Type", art);
  for (auto& k : weitere) a.kopfzeilen.push_back(std::move(k));
  a.koerper = std::move(koerper);
  return a;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Bruecke, RoherKoerperVon16MiBKommtUnveraendertAn) {
  // Fills 16 MiB with xorshift32 output from a fixed nonzero seed, so the content is varied,
  // repeatable and never all zeros.
  Bytes gross(16u << 20);
  std::uint32_t x = 2463534242u;
  for (auto& b : gross) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  // Copied before the buffer is moved into the request, so there is something to compare against.
  Bytes erwartet = gross;
  auto g = anfrage_lesen(post("/ordner_schreiben", BYTES_ART, std::move(gross),
                              {{"x-kelbo-pfad", "a%2Fb.txt"}, {"x-kelbo-epoche", "3"}}),
                         KEY);
  ASSERT_EQ(g.ablehnung, Ablehnung::keine) << g.text;
  EXPECT_EQ(g.aufruf.befehl, "ordner_schreiben");
  ASSERT_TRUE(g.aufruf.roh());
  EXPECT_TRUE(std::get<Bytes>(g.aufruf.koerper) == erwartet);
  // Header lookup ignores case, and percent escapes in header values are passed on undecoded.
  EXPECT_EQ(g.aufruf.kopf("X-Kelbo-Pfad"), "a%2Fb.txt");
  EXPECT_EQ(g.aufruf.kopf("x-kelbo-epoche"), "3");
}

TEST(Bruecke, OhneArtOderMitAndererArtBleibtDerKoerperRoh) {
  // Only the bridge script's own type is JSON: a caller's variant of it leaves bytes as bytes.
  for (std::string art : {"", "text/plain", "application/jsonx", "application/json;", "application/json; charset=UTF-8",
                          "Application/JSON", " application/json", "application/json, application/octet-stream"}) {
    auto g = anfrage_lesen(post("/datei_speichern", art, text("{\"a\":1}")), KEY);
    ASSERT_EQ(g.ablehnung, Ablehnung::keine) << art;
    EXPECT_TRUE(g.aufruf.roh()) << art;
  }
}

TEST(Bruecke, JsonKoerperWirdGelesen) {
  auto g = anfrage_lesen(post("/ordner_stat", JSON_ART, text(R"({"path":"ä/b","epoche":2})")), KEY);
  ASSERT_EQ(g.ablehnung, Ablehnung::keine) << g.text;
  ASSERT_FALSE(g.aufruf.roh());
  EXPECT_EQ(std::get<Json>(g.aufruf.koerper), (Json{{"path", "ä/b"}, {"epoche", 2}}));

  // An empty body under the JSON type reads as an empty object, not as a parse error.
  auto leer = anfrage_lesen(post("/ordner_liste", JSON_ART, {}), KEY);
  EXPECT_EQ(std::get<Json>(leer.aufruf.koerper), Json::object());

  // Malformed JSON is a request refusal, not a transport failure.
  auto kaputt = anfrage_lesen(post("/ordner_liste", JSON_ART, text("{nein")), KEY);
  EXPECT_EQ(kaputt.ablehnung, Ablehnung::anfrage);
}

TEST(Bruecke, ZuTiefeKoerperWerdenVorJedemBefehlAbgelehnt) {
  using namespace std::string_literals;
  // L is the deepest nesting accepted. test::verschachtelt(n, flag) builds n nested levels, and
  // its boolean picks one of two variants; the cases use both.
  const std::size_t L = JSON_TIEFE_HOECHSTENS;
  const std::string tief = " for command `ordner_merken`: more than " + std::to_string(L) +
                           " arrays and objects inside one another";
  struct Fall {
    std::string koerper;
    std::string abgelehnt;  // empty: read
  };
  // L-1 levels under a member, plus the enclosing object, make L in total and pass. L levels under
  // a member make L+1 and are refused with the member's name. Depth 300000 is refused too, whether
  // the member comes before or after the others. Bodies that are not objects, a leading byte order
  // mark, a NUL after the object, and trailing text all get the plain invalid-JSON text.
  const Fall faelle[] = {
      {R"({"id":"konto","zusatz":)" + test::verschachtelt(L - 1, false) + "}", ""},
      {R"({"id":"konto","zusatz":)" + test::verschachtelt(L - 1, true) + "}", ""},
      {R"({"id":"konto","zusatz":)" + test::verschachtelt(L, false) + "}", "invalid args `zusatz`" + tief},
      {R"({"id":"konto","zusatz":)" + test::verschachtelt(L, true) + "}", "invalid args `zusatz`" + tief},
      {R"({"zusatz":)" + test::verschachtelt(300000, false) + R"(,"id":"konto"})", "invalid args `zusatz`" + tief},
      {R"({"x":1,"a":)" + test::verschachtelt(300000, true) + R"(,"b":1})", "invalid args `a`" + tief},
      // Nothing to name in a body that is no object.
      {test::verschachtelt(300000, false), "Invalid JSON body"},
      {test::verschachtelt(L + 1, false), "Invalid JSON body"},
      {"\xEF\xBB\xBF{}", "Invalid JSON body"},
      {"{\"id\":\"konto\"}\0garbage"s, "Invalid JSON body"},
      {"{\"id\":\"konto\"}\0"s, "Invalid JSON body"},
      {"{\"id\":\"konto\"} x", "Invalid JSON body"},
  };
  for (const auto& f : faelle) {
    auto g = anfrage_lesen(post("/ordner_merken", JSON_ART, text(f.koerper)), KEY);
    if (f.abgelehnt.empty()) {
      EXPECT_EQ(g.ablehnung, Ablehnung::keine) << g.text;
      // Accepted bodies keep their other members alongside the deep one.
      EXPECT_EQ(std::get<Json>(g.aufruf.koerper)["id"], "konto");
    } else {
      EXPECT_EQ(g.ablehnung, Ablehnung::anfrage) << f.koerper.substr(0, 40);
      EXPECT_EQ(g.text, f.abgelehnt) << f.koerper.substr(0, 40);
    }
  }
}

TEST(Bruecke, KoerperLesenWaechstLinearMitDerTiefe) {
  // The body is built before the first count, so only the request copy and the read itself are
  // counted.
  auto zaehlen = [](std::size_t n) {
    const Bytes koerper = text(R"({"a":)" + test::verschachtelt(n, true) + "}");
    const std::size_t vorher = zuteilungen;
    {
      auto g = anfrage_lesen(post("/ordner_merken", JSON_ART, koerper), KEY);
      EXPECT_EQ(g.ablehnung, Ablehnung::keine) << g.text;
    }
    return zuteilungen - vorher;
  };
  const std::size_t einfach = zaehlen(1000), doppelt = zaehlen(2000);
  // Doubling the depth from 1000 to 2000 must cost less than 2.5 times the allocations. Linear
  // growth gives about 2, quadratic about 4.
  EXPECT_LT(doppelt, einfach * 5 / 2) << einfach << " then " << doppelt;
}

TEST(Bruecke, SchluesselFehltIstFalschOderDoppelt) {
  struct Fall {
    const char* name;
    std::vector<std::pair<std::string, std::string>> kopf;
  };
  // Same length as KEY, differing only in its last character.
  std::string anders = KEY;
  anders[19] = '8';
  // Every variant is refused with the same text, two copies of the correct key included.
  const Fall faelle[] = {
      {"ohne", {}},
      {"leer", {{"x-rahmen-schluessel", ""}}},
      {"anders", {{"x-rahmen-schluessel", anders}}},
      {"kuerzer", {{"x-rahmen-schluessel", std::string(KEY).substr(0, 19)}}},
      {"laenger", {{"x-rahmen-schluessel", std::string(KEY) + "x"}}},
      {"doppelt", {{"x-rahmen-schluessel", KEY}, {"x-rahmen-schluessel", KEY}}},
  };
  for (const auto& f : faelle) {
    Brueckenanfrage a;
    a.methode = "POST";
    a.pfad = "/speicher_wache";
    a.kopfzeilen = f.kopf;
    auto g = anfrage_lesen(a, KEY);
    EXPECT_EQ(g.ablehnung, Ablehnung::schluessel) << f.name;
    EXPECT_EQ(g.text, "Invalid invoke key") << f.name;
  }
}

TEST(Bruecke, AbgelehnteAnfrageLiestIhrenKoerperNicht) {
  using Kopf = std::vector<std::pair<std::string, std::string>>;
  struct Fall {
    const char* name;
    const char* methode;
    Kopf kopf;
    Ablehnung ablehnung;
  };
  const Kopf mit_schluessel = {{"X-Rahmen-Schluessel", KEY}, {"content-type", JSON_ART}};
  // The duplicate is caught even when the two header names differ in case. The GET row carries a
  // valid key, so its refusal is for the method alone.
  const Fall faelle[] = {
      {"ohne", "POST", {{"content-type", JSON_ART}}, Ablehnung::schluessel},
      {"anders", "POST", {{"x-rahmen-schluessel", std::string(KEY).substr(1) + "x"}}, Ablehnung::schluessel},
      {"doppelt", "POST", {{"x-rahmen-schluessel", KEY}, {"X-RAHMEN-SCHLUESSEL", KEY}}, Ablehnung::schluessel},
      {"get", "GET", mit_schluessel, Ablehnung::methode},
      {"gueltig", "POST", mit_schluessel, Ablehnung::keine},
  };
  for (const auto& f : faelle) {
    Brueckenanfrage a;
    a.methode = f.methode;
    a.pfad = "/ordner_stat";
    a.kopfzeilen = f.kopf;
    int gelesen = 0;
    // The callback counts its calls. It must run once for an accepted request and never for a
    // refused one.
    auto g = anfrage_annehmen(a, KEY, [&gelesen]() -> Ergebnis<Bytes> {
      ++gelesen;
      return text(R"({"path":"a"})");
    });
    EXPECT_EQ(g.ablehnung, f.ablehnung) << f.name;
    EXPECT_EQ(gelesen, f.ablehnung == Ablehnung::keine ? 1 : 0) << f.name;
    if (f.ablehnung == Ablehnung::keine) {
      EXPECT_EQ(std::get<Json>(g.aufruf.koerper), (Json{{"path", "a"}}));
    }
  }

  Brueckenanfrage a;
  a.methode = "POST";
  a.pfad = "/ordner_stat";
  a.kopfzeilen = mit_schluessel;
  // A failing body read becomes a request refusal that carries the callback's error text.
  auto g = anfrage_annehmen(a, KEY, []() -> Ergebnis<Bytes> { return fehlschlag("abgerissen"); });
  EXPECT_EQ(g.ablehnung, Ablehnung::anfrage);
  EXPECT_EQ(g.text, "abgerissen");
}

TEST(Bruecke, SchluesselErreichtDenBefehlNicht) {
  auto g = anfrage_lesen(post("/speicher_wache", JSON_ART, text("{}")), KEY);
  // The key header is dropped from the headers the command sees.
  EXPECT_EQ(g.aufruf.kopf("x-rahmen-schluessel"), std::nullopt);
}

TEST(Bruecke, NameAusDemPfad) {
  struct Fall {
    const char* pfad;
    const char* name;  // nullptr: refused
  };
  // The name is percent-decoded after the leading slash, and an escaped trailing space is kept. An
  // empty name, a truncated escape or non-hex digits are refused.
  const Fall faelle[] = {
      {"/ordner_liste", "ordner_liste"},
      {"/ereignis%3Aabonnieren", "ereignis:abonnieren"},
      {"/ordner_liste%20", "ordner_liste "},
      {"/", nullptr},
      {"", nullptr},
      {"/a%2", nullptr},
      {"/a%zz", nullptr},
  };
  for (const auto& f : faelle) {
    auto g = anfrage_lesen(post(f.pfad, JSON_ART, {}), KEY);
    if (f.name) {
      EXPECT_EQ(g.ablehnung, Ablehnung::keine) << f.pfad;
      EXPECT_EQ(g.aufruf.befehl, f.name);
    } else {
      EXPECT_EQ(g.ablehnung, Ablehnung::anfrage) << f.pfad;
    }
  }
}

TEST(Bruecke, NurPost) {
  auto a = post("/ordner_liste", JSON_ART, {});
  a.methode = "GET";
  EXPECT_EQ(anfrage_lesen(a, KEY).ablehnung, Ablehnung::methode);
}

// A typed call, as the channel brings it, is read as the same call sent over the scheme: its key
// is a header there and its kind of body a content type. Refusals come in the same order.
TEST(Bruecke, GetypterAufrufGiltWieDieAnfrage) {
  using Kopf = std::vector<std::pair<std::string, std::string>>;
  struct Fall {
    const char* name;
    const char* pfad;
    Kopf kopf;  // the page's own
    bool roh;
    std::string koerper;
    std::optional<std::string> schluessel;
    Ablehnung ablehnung;
    const char* text;
  };
  const std::string anders = std::string(KEY).substr(1) + "x";
  // The rows fix the order of refusals: key first, even with a broken path or body, then path,
  // then body. On the typed way, a key given both in its field and among the page's headers is
  // refused. Its HTTP twin then carries the key header twice, which is refused as well.
  const Fall faelle[] = {
      {"ohne Schluessel, kaputter Pfad", "/a%zz", {}, false, "{nein", std::nullopt, Ablehnung::schluessel,
       "Invalid invoke key"},
      {"falscher Schluessel, kaputter Koerper", "/ordner_stat", {}, false, "{nein", anders, Ablehnung::schluessel,
       "Invalid invoke key"},
      {"leerer Schluessel", "/ordner_stat", {}, false, "{}", std::string(), Ablehnung::schluessel, "Invalid invoke key"},
      {"Schluessel auch unter den Kopfzeilen", "/ordner_stat", {{"X-Rahmen-Schluessel", KEY}}, false, "{}", KEY,
       Ablehnung::schluessel, "Invalid invoke key"},
      {"kaputter Pfad vor kaputtem Koerper", "/a%zz", {}, false, "{nein", KEY, Ablehnung::anfrage,
       "Invalid command path"},
      {"ohne Pfad", "", {}, false, "{}", KEY, Ablehnung::anfrage, "Invalid command path"},
      {"kaputter Koerper", "/ordner_stat", {}, false, "{nein", KEY, Ablehnung::anfrage, "Invalid JSON body"},
      {"leerer Koerper", "/ordner_liste", {}, false, "", KEY, Ablehnung::keine, ""},
      {"roh bleibt roh", "/datei_speichern", {{"x-kelbo-name", "a.json"}}, true, "{nein", KEY, Ablehnung::keine, ""},
      {"json", "/ereignis%3Aabonnieren", {{"x-kelbo-epoche", "3"}}, false, R"({"a":1})", KEY, Ablehnung::keine, ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Seitenaufruf s;
    s.pfad = f.pfad;
    s.kopfzeilen = f.kopf;
    s.roh = f.roh;
    s.koerper = text(f.koerper);
    s.schluessel = f.schluessel;
    Gelesen getypt = seitenaufruf_lesen(s, KEY);

    Brueckenanfrage a;
    a.methode = "POST";
    a.pfad = f.pfad;
    a.kopfzeilen = f.kopf;
    // The HTTP twin carries the body kind as a content type and the key as a header, both appended
    // after the page's own headers.
    a.kopfzeilen.emplace_back("content-type", f.roh ? BYTES_ART : JSON_ART);
    if (f.schluessel) a.kopfzeilen.emplace_back(SCHLUESSEL_KOPF, *f.schluessel);
    a.koerper = text(f.koerper);
    Gelesen http = anfrage_lesen(a, KEY);

    EXPECT_EQ(getypt.ablehnung, f.ablehnung);
    EXPECT_EQ(getypt.text, f.text);
    EXPECT_EQ(http.ablehnung, f.ablehnung);
    EXPECT_EQ(http.text, f.text);
    if (f.ablehnung != Ablehnung::keine) continue;
    EXPECT_EQ(getypt.aufruf.befehl, http.aufruf.befehl);
    EXPECT_EQ(getypt.aufruf.koerper, http.aufruf.koerper);
    EXPECT_EQ(getypt.aufruf.roh(), f.roh);
    // The command sees the page's own headers, and none of the bridge's.
    EXPECT_EQ(getypt.aufruf.kopfzeilen, f.kopf);
    EXPECT_EQ(http.aufruf.kopfzeilen, f.kopf);
  }
}

// On the typed way the key counts only in its own field, and the kind of body only in its own: a
// page's headers of their names change neither.
TEST(Bruecke, GetypterAufrufNimmtNichtsAusDenKopfzeilen) {
  Seitenaufruf s;
  s.pfad = "/speicher_wache";
  // On this path a key that appears only among the page's headers does not count.
  s.kopfzeilen = {{"x-rahmen-schluessel", KEY}};
  EXPECT_EQ(seitenaufruf_lesen(s, KEY).ablehnung, Ablehnung::schluessel);

  s.kopfzeilen = {{"content-type", JSON_ART}};
  s.schluessel = KEY;
  // roh decides the body kind, even though a JSON content type is among the headers.
  s.roh = true;
  s.koerper = text("{}");
  auto g = seitenaufruf_lesen(s, KEY);
  ASSERT_EQ(g.ablehnung, Ablehnung::keine) << g.text;
  EXPECT_TRUE(g.aufruf.roh());
}

TEST(Bruecke, Antworten) {
  auto j = antwort_bauen(Json{{"ok", true}, {"n", "ü"}});
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.art, JSON_ART);
  // Members keep their order.
  EXPECT_EQ(std::string(j.koerper.begin(), j.koerper.end()), R"({"ok":true,"n":"ü"})");

  // A null Json is written as the literal null.
  auto null = antwort_bauen(Json());
  EXPECT_EQ(std::string(null.koerper.begin(), null.koerper.end()), "null");

  // Bytes are passed through untouched, zero and 255 included, under the bytes content type.
  Bytes roh = {0, 255, 10, 13};
  auto b = antwort_bauen(roh);
  EXPECT_EQ(b.art, BYTES_ART);
  EXPECT_EQ(b.koerper, roh);

  // A failure becomes status 400 with its message encoded as a JSON string, inner quotes escaped.
  auto f = antwort_bauen(fehlschlag("Kein \"Pfad\""));
  EXPECT_EQ(f.status, 400);
  EXPECT_EQ(f.art, JSON_ART);
  EXPECT_EQ(Json::parse(f.koerper), "Kein \"Pfad\"");
}

}  // namespace
}  // namespace kelbo::rahmen

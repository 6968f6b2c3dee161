/*
 * Checks the split path, where ordner_lesen and ordner_schreiben hand the web process a file
 * descriptor (a Weitergabe) instead of carrying the bytes over the bridge. Each Weitergabe holds a
 * reader on the Sperre until abschliessen is called with an errno, 0 meaning success, or until the
 * object is destroyed. A write reaches the target only after a successful abschliessen. The cases
 * compare refusal texts with the bridge path and count the lock readers, leftover .kelbo-tmp-
 * files, and the command names that take this path.
 */
#include "befehle/direkt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "befehle/dateibefehle.hpp"
#include "gemeinsam/befehlsumgebung.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {
namespace {

// Unwraps a successful result. On failure it records the error and returns null JSON, so the
// checks that follow still run.
Json gut(Ergebnis<Json> e) {
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.fehler());
  return e.ok() ? *e : Json();
}

class Direkt : public ::testing::Test, public test::Befehlsumgebung {
 protected:
  std::unique_ptr<Weitergabe> lesegabe(Json args) { return gabe(direkt_lesen(kontext, Aufruf{"ordner_lesen", args, {}})); }
  // The write goes out with an empty body and the path in the x-kelbo-pfad header, because its
  // bytes then travel through the handed-over descriptor.
  std::unique_ptr<Weitergabe> schreibgabe(const std::string& pfad) {
    return gabe(direkt_schreiben(kontext, Aufruf{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", pfad}}}));
  }
  // Waits for the task and returns the Weitergabe. On failure it records the error text and
  // returns nullptr.
  static std::unique_ptr<Weitergabe> gabe(laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> a) {
    auto e = laufzeit::warten(std::move(a));
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.fehler());
    return e.ok() ? std::move(*e) : nullptr;
  }
  // Lists the names in the folder, relative to the root, that start with .kelbo-tmp-. rfind at
  // position 0 works as a prefix test.
  std::vector<std::string> temporaere(const std::string& rel = "") const {
    std::vector<std::string> t;
    for (auto& e : std::filesystem::directory_iterator(*this / rel))
      if (e.path().filename().string().rfind(".kelbo-tmp-", 0) == 0) t.push_back(e.path().filename());
    return t;
  }
  // Reads in 4096-byte pieces until read returns 0 (end of file) or -1, and keeps only what was
  // read.
  static std::string alles_lesen(int fd) {
    std::string s;
    char puffer[4096];
    for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;) s.append(puffer, static_cast<std::size_t>(n));
    return s;
  }
  static void alles_schreiben(int fd, const std::string& s) {
    // Expects a single write call to take the whole string, which holds for the short texts used
    // here.
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

// The split path refuses exactly what the bridge path refuses, with the same text.
TEST_F(Direkt, VerweigertWieDerBrueckenweg) {
  schreiben("datei.txt", "inhalt");
  ordner("Kurs");
  // Only epoch 3 is current from here on, so the cases with no epoch or epoch 2 fail on the epoch.
  // The others fail on the path, the payload type, the target's kind, a plain or percent-encoded
  // escape from the root, a path through a file, or an epoch that is not a number.
  gewechselt(3);
  struct Fall {
    Aufruf aufruf;
  };
  const Fall faelle[] = {
      {{"ordner_lesen", Json{{"path", "Kurs"}, {"epoche", 3}}, {}}},
      {{"ordner_lesen", Json{{"path", ""}, {"epoche", 3}}, {}}},
      {{"ordner_lesen", Json{{"path", "fehlt.txt"}, {"epoche", 3}}, {}}},
      {{"ordner_lesen", Json{{"path", "../raus"}, {"epoche", 3}}, {}}},
      {{"ordner_lesen", Json{{"path", "datei.txt"}}, {}}},
      {{"ordner_lesen", Json{{"path", "datei.txt"}, {"epoche", 2}}, {}}},
      {{"ordner_lesen", Json{{"epoche", 3}}, {}}},
      {{"ordner_lesen", Bytes{1, 2}, {}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", "  "}, {"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Json{{"path", "a"}}, {{"x-kelbo-pfad", "a"}, {"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", "Kurs"}, {"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", "%2e%2e/raus"}, {"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", "datei.txt/unter"}, {"x-kelbo-epoche", "3"}}}},
      {{"ordner_schreiben", Bytes{}, {{"x-kelbo-pfad", "neu.txt"}, {"x-kelbo-epoche", "x"}}}},
  };
  for (const auto& f : faelle) {
    bool schreibt = f.aufruf.befehl == "ordner_schreiben";
    // Each case runs through both paths. Both must fail, and the direct text must equal the bridge
    // text word for word.
    auto bruecke = test::ausfuehren(schreibt ? befehl_ordner_schreiben(kontext, f.aufruf)
                                              : befehl_ordner_lesen(kontext, f.aufruf));
    auto direkt = schreibt ? laufzeit::warten(direkt_schreiben(kontext, f.aufruf))
                           : laufzeit::warten(direkt_lesen(kontext, f.aufruf));
    ASSERT_FALSE(bruecke.ok()) << f.aufruf.befehl;
    ASSERT_FALSE(direkt.ok()) << bruecke.fehler();
    EXPECT_EQ(direkt.fehler(), bruecke.fehler());
  }
  // No refusal may hold a reader, leave a temporary file or create the target neu.txt, whose case
  // failed only on its epoch.
  EXPECT_EQ(sperre.leser(), 0u);
  EXPECT_TRUE(temporaere().empty());
  EXPECT_FALSE(da_rel("neu.txt"));
}

TEST_F(Direkt, LesenHaeltDieSperreBisZumAbschluss) {
  schreiben("Kurs/blatt.pdf", std::string(100000, 'p'));
  auto g = lesegabe({{"path", "Kurs/blatt.pdf"}});
  ASSERT_TRUE(g);
  // The reader is taken when the descriptor is handed out, and the 100000 bytes are read through
  // it before the lock is released.
  EXPECT_EQ(sperre.leser(), 1u);
  EXPECT_EQ(alles_lesen(g->fd()), std::string(100000, 'p'));
  // A successful read completes with null JSON and drops the reader.
  EXPECT_EQ(gut(g->abschliessen(0)), Json(nullptr));
  EXPECT_EQ(sperre.leser(), 0u);

  auto fehler = lesegabe({{"path", "Kurs/blatt.pdf"}});
  // An errno passed in comes back as that errno's system text, and the reader is still released.
  EXPECT_EQ(fehler->abschliessen(EIO).fehler(), systemfehler(EIO));
  EXPECT_EQ(sperre.leser(), 0u);

  // A web process that never reports back: giving the object up releases the lock.
  lesegabe({{"path", "Kurs/blatt.pdf"}}).reset();
  EXPECT_EQ(sperre.leser(), 0u);
}

TEST_F(Direkt, SchreibenErsetztDasZielInEinemSchritt) {
  schreiben("Kurs/notiz.md", "alt");
  auto g = schreibgabe("Kurs/notiz.md");
  ASSERT_TRUE(g);
  EXPECT_EQ(sperre.leser(), 1u);
  // The handed-over file has no name in the folder until it is complete.
  EXPECT_TRUE(temporaere("Kurs").empty());
  // F_GETFL shows that the descriptor is not opened for appending.
  EXPECT_FALSE(::fcntl(g->fd(), F_GETFL) & O_APPEND);
  alles_schreiben(g->fd(), "ganz neuer Inhalt");
  // The old content stays readable while the new bytes are still in flight.
  EXPECT_EQ(lesen("Kurs/notiz.md"), "alt");
  Json a = gut(g->abschliessen(0));
  // The answer starts with size. "ganz neuer Inhalt" is 4+1+5+1+6 = 17 bytes.
  EXPECT_EQ(a.dump().substr(0, 8), R"({"size":)");
  EXPECT_EQ(a["size"], 17u);
  EXPECT_EQ(lesen("Kurs/notiz.md"), "ganz neuer Inhalt");
  EXPECT_TRUE(temporaere("Kurs").empty());
  EXPECT_EQ(sperre.leser(), 0u);

  // Missing folders are created, as on the bridge path.
  auto tief = schreibgabe("neu/tief/x.bin");
  alles_schreiben(tief->fd(), "x");
  EXPECT_EQ(gut(tief->abschliessen(0))["size"], 1u);
  EXPECT_EQ(lesen("neu/tief/x.bin"), "x");
}

TEST_F(Direkt, GescheitertesSchreibenLaesstNichtsZurueck) {
  schreiben("notiz.md", "alt");
  auto g = schreibgabe("notiz.md");
  alles_schreiben(g->fd(), "halb");
  // A write reported as failed (here ENOSPC) keeps the old content and removes the partial file.
  EXPECT_EQ(g->abschliessen(ENOSPC).fehler(), systemfehler(ENOSPC));
  EXPECT_EQ(lesen("notiz.md"), "alt");
  EXPECT_TRUE(temporaere().empty());
  EXPECT_EQ(sperre.leser(), 0u);

  // The web process went away mid-transfer.
  auto weg = schreibgabe("notiz.md");
  alles_schreiben(weg->fd(), "halb");
  // Dropping the object without abschliessen throws away the half-written bytes just like a
  // reported failure.
  weg.reset();
  EXPECT_EQ(lesen("notiz.md"), "alt");
  EXPECT_TRUE(temporaere().empty());
  EXPECT_EQ(sperre.leser(), 0u);
}

TEST_F(Direkt, NurDieZweiDateibefehle) {
  struct Ziel final : Weitergabeziel {
    void erledigen(Ergebnis<std::unique_ptr<Weitergabe>>) override {}
  };
  // Names must match exactly: other commands, a different case, a trailing space and the empty
  // name are all refused by both direkt_befehl and direkt_handler.
  for (const char* name : {"ordner_stat", "ordner_readdir", "Ordner_lesen", "ordner_lesen ", ""}) {
    EXPECT_FALSE(direkt_befehl(name)) << name;
    EXPECT_FALSE(direkt_handler(kontext, Aufruf{name, Json::object(), {}}, std::make_shared<Ziel>())) << name;
  }
  EXPECT_TRUE(direkt_befehl("ordner_lesen"));
  EXPECT_TRUE(direkt_befehl("ordner_schreiben"));
}

}  // namespace
}  // namespace kelbo

// The build-time generator of the asset table, run as a program on a small folder.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gemeinsam/testheim.hpp"

namespace kelbo {
namespace {

struct Lauf {
  std::string inhalt;
  std::string ersetzung;  // what "ALT" in the file becomes; empty: no replacement asked
};

// Runs the generator over `www/` of the folder and answers the decoded bytes of "/seite.txt".
std::string erzeugen_und_lesen(const test::Testheim& h, const Lauf& lauf) {
  std::string befehl = std::string(KELBO_ASSET_TABELLE) + " --wurzel " + (h / "www") + " --liste " +
                       (h / "dateien.txt") + " --aus " + (h / "aus") + " --qualitaet 5";
  if (!lauf.ersetzung.empty()) befehl += " --ersetzen seite.txt ALT " + lauf.ersetzung;
  befehl += " > /dev/null";
  if (std::system(befehl.c_str()) != 0) {
    ADD_FAILURE() << befehl;
    return {};
  }
  const std::string index = h.lesen("aus/assets_tabelle.cpp");
  const std::string zeile = "{\"/seite.txt\", ";
  auto pos = index.find(zeile);
  if (pos == std::string::npos) {
    ADD_FAILURE() << index;
    return {};
  }
  std::size_t schluessel = 0, versatz = 0, laenge = 0, groesse = 0;
  if (std::sscanf(index.c_str() + pos + zeile.size(), "%zu, %zu, %zu, %zu", &schluessel, &versatz, &laenge,
                  &groesse) != 4) {
    ADD_FAILURE() << index;
    return {};
  }
  const std::string blob = h.lesen("aus/assets.bin");
  if (versatz + laenge > blob.size()) {
    ADD_FAILURE() << "entry beyond the blob";
    return {};
  }
  std::string roh(groesse, '\0');
  std::size_t n = roh.size();
  if (BrotliDecoderDecompress(laenge, reinterpret_cast<const std::uint8_t*>(blob.data() + versatz), &n,
                              reinterpret_cast<std::uint8_t*>(roh.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    ADD_FAILURE() << "stream does not decode to " << groesse << " bytes";
    return {};
  }
  roh.resize(n);
  return roh;
}

// A file replaced between two builds, also by one dated before the first build, is embedded with
// its new bytes; so is a changed replacement.
TEST(AssetTabelle, ZweiterLaufBettetDenNeuenInhaltEin) {
  struct Fall {
    const char* name;
    Lauf erst, dann;
    bool aelter;  // the replacement carries a time before the first run
  };
  const Fall faelle[] = {
      {"gleiche Groesse, aelter", {"erster Inhalt", ""}, {"zweiter Text!", ""}, true},
      {"andere Groesse, aelter", {"erster Inhalt", ""}, {"ein viel laengerer zweiter Inhalt", ""}, true},
      {"kuerzer, aelter", {"erster Inhalt", ""}, {"kurz", ""}, true},
      {"neuer", {"erster Inhalt", ""}, {"zweiter Text!", ""}, false},
      {"gleich", {"erster Inhalt", ""}, {"erster Inhalt", ""}, true},
      {"andere Ersetzung", {"vor ALT nach", "eins"}, {"vor ALT nach", "zwei"}, true},
      {"Ersetzung faellt weg", {"vor ALT nach", "eins"}, {"vor ALT nach", ""}, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    test::Testheim h;
    h.schreiben("dateien.txt", "seite.txt\n");
    auto ersetzt = [](Lauf l) {
      if (auto p = l.inhalt.find("ALT"); p != std::string::npos && !l.ersetzung.empty()) l.inhalt.replace(p, 3, l.ersetzung);
      return l.inhalt;
    };

    h.schreiben("www/seite.txt", f.erst.inhalt);
    EXPECT_EQ(erzeugen_und_lesen(h, f.erst), ersetzt(f.erst));

    h.schreiben("www/seite.txt", f.dann.inhalt);
    if (f.aelter) {
      struct utimbuf zeit{1000000000, 1000000000};
      ASSERT_EQ(::utime((h / "www/seite.txt").c_str(), &zeit), 0);
    }
    EXPECT_EQ(erzeugen_und_lesen(h, f.dann), ersetzt(f.dann));
  }
}

}  // namespace
}  // namespace kelbo

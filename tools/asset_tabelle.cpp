// Build-time generator of the embedded asset table.
//
//   asset_tabelle --wurzel DIR --liste FILE --aus DIR [--qualitaet N] [--ersetzen REL ALT NEU]...
//
// Reads the files named in the list (one path relative to the root per line), compresses each
// with Brotli and writes into the output folder:
//   assets.bin           all compressed streams, one after the other
//   assets.S             pulls assets.bin into the program with .incbin
//   assets_tabelle.cpp   the index (key, offset, length, size) and eingebettete_assets()
// Compressed streams are kept in a cache beside them, so only changed files are compressed again.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Ersetzung {
  std::string datei, alt, neu;
};

struct Eintrag {
  std::string rel;  // "js/desktop.js"
  fs::path quelle;
  std::vector<std::uint8_t> komprimiert;
  std::size_t groesse = 0;
  std::string fehler;
};

[[noreturn]] void abbrechen(const std::string& meldung) {
  std::cerr << "asset_tabelle: " << meldung << "\n";
  std::exit(1);
}

std::vector<std::uint8_t> lesen(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  if (!ein) abbrechen("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

void schreiben(const fs::path& p, const void* daten, std::size_t n) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream aus(tmp, std::ios::binary | std::ios::trunc);
    aus.write(static_cast<const char*>(daten), static_cast<std::streamsize>(n));
    if (!aus) abbrechen("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

void schreiben(const fs::path& p, const std::string& text) { schreiben(p, text.data(), text.size()); }

std::string ersetzen(std::string text, const std::string& alt, const std::string& neu, bool& gefunden) {
  gefunden = false;
  if (alt.empty() || alt == neu) return text;
  for (std::size_t pos = 0; (pos = text.find(alt, pos)) != std::string::npos; pos += neu.size()) {
    text.replace(pos, alt.size(), neu);
    gefunden = true;
  }
  return text;
}

void komprimieren(Eintrag& e, int qualitaet, const std::vector<Ersetzung>& ersetzungen, const fs::path& cache) {
  auto daten = lesen(e.quelle);
  bool ersetzt = false;
  for (const auto& r : ersetzungen) {
    if (r.datei != e.rel || r.alt == r.neu) continue;
    bool gefunden = false;
    std::string text = ersetzen(std::string(daten.begin(), daten.end()), r.alt, r.neu, gefunden);
    if (!gefunden) std::cerr << "asset_tabelle: warning: \"" << r.alt << "\" not found in " << e.rel << "\n";
    daten.assign(text.begin(), text.end());
    ersetzt = true;
  }
  e.groesse = daten.size();

  fs::path gespeichert = cache / (e.rel + ".br");
  std::error_code ec;
  if (!ersetzt && fs::exists(gespeichert, ec) &&
      fs::last_write_time(gespeichert, ec) > fs::last_write_time(e.quelle, ec) && !ec) {
    e.komprimiert = lesen(gespeichert);
    return;
  }

  std::size_t laenge = BrotliEncoderMaxCompressedSize(daten.size());
  if (laenge == 0) laenge = daten.size() + 1024;
  e.komprimiert.resize(laenge);
  if (!BrotliEncoderCompress(qualitaet, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, daten.size(), daten.data(),
                             &laenge, e.komprimiert.data())) {
    e.fehler = "Brotli failed on " + e.rel;
    return;
  }
  e.komprimiert.resize(laenge);
  if (!ersetzt) {
    fs::create_directories(gespeichert.parent_path());
    schreiben(gespeichert, e.komprimiert.data(), e.komprimiert.size());
  }
}

// A C++ string literal for any byte sequence.
std::string literal(const std::string& s) {
  std::string aus = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      aus += '\\';
      aus += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char puffer[8];
      std::snprintf(puffer, sizeof puffer, "\\%03o", c);
      aus += puffer;
    } else {
      aus += static_cast<char>(c);
    }
  }
  return aus + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path wurzel, liste, aus;
  int qualitaet = 11;
  std::vector<Ersetzung> ersetzungen;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto naechstes = [&]() -> std::string {
      if (i + 1 >= argc) abbrechen("missing value after " + a);
      return argv[++i];
    };
    if (a == "--wurzel") {
      wurzel = naechstes();
    } else if (a == "--liste") {
      liste = naechstes();
    } else if (a == "--aus") {
      aus = naechstes();
    } else if (a == "--qualitaet") {
      qualitaet = std::stoi(naechstes());
    } else if (a == "--ersetzen") {
      Ersetzung r;
      r.datei = naechstes();
      r.alt = naechstes();
      r.neu = naechstes();
      ersetzungen.push_back(r);
    } else {
      abbrechen("unknown argument " + a);
    }
  }
  if (wurzel.empty() || liste.empty() || aus.empty()) abbrechen("--wurzel, --liste and --aus are required");
  if (qualitaet < BROTLI_MIN_QUALITY || qualitaet > BROTLI_MAX_QUALITY) abbrechen("quality out of range");

  std::vector<Eintrag> eintraege;
  {
    std::ifstream ein(liste);
    if (!ein) abbrechen("cannot read " + liste.string());
    for (std::string zeile; std::getline(ein, zeile);) {
      if (zeile.empty()) continue;
      fs::path quelle = wurzel / zeile;
      if (!fs::is_regular_file(quelle)) continue;  // removed since the list was written
      eintraege.push_back(Eintrag{zeile, quelle, {}, 0, {}});
    }
  }
  std::sort(eintraege.begin(), eintraege.end(), [](const Eintrag& a, const Eintrag& b) { return a.rel < b.rel; });
  eintraege.erase(std::unique(eintraege.begin(), eintraege.end(),
                              [](const Eintrag& a, const Eintrag& b) { return a.rel == b.rel; }),
                  eintraege.end());

  fs::create_directories(aus);
  const fs::path cache = aus / ("cache-q" + std::to_string(qualitaet));
  std::atomic<std::size_t> naechster{0};
  unsigned arbeiter = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < arbeiter; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = naechster++) < eintraege.size();) komprimieren(eintraege[i], qualitaet, ersetzungen, cache);
    });
  for (auto& t : threads) t.join();

  std::vector<std::uint8_t> blob;
  std::ostringstream index;
  index << "// Generated by tools/asset_tabelle.cpp; do not edit.\n"
           "#include <cstddef>\n#include <cstdint>\n\n#include \"lib/assets.hpp\"\n\n"
           "extern \"C\" const std::uint8_t kelbo_assets_daten[];\n\n"
           "namespace {\n\nstruct Eintrag {\n  const char* schluessel;\n  std::size_t laenge_schluessel;\n"
           "  std::size_t versatz;\n  std::size_t laenge;\n  std::size_t groesse;\n};\n\n"
           "constexpr Eintrag eintraege[] = {\n";
  std::size_t roh = 0;
  for (const auto& e : eintraege) {
    if (!e.fehler.empty()) abbrechen(e.fehler);
    std::string schluessel = "/" + e.rel;
    index << "    {" << literal(schluessel) << ", " << schluessel.size() << ", " << blob.size() << ", "
          << e.komprimiert.size() << ", " << e.groesse << "},\n";
    blob.insert(blob.end(), e.komprimiert.begin(), e.komprimiert.end());
    roh += e.groesse;
  }
  if (eintraege.empty()) index << "    {\"\", 0, 0, 0, 0},\n";
  index << "};\n\n}  // namespace\n\nnamespace kelbo {\n\n"
           "const AssetTabelle& eingebettete_assets() {\n"
           "  static const AssetTabelle tabelle = [] {\n"
           "    std::vector<Asset> v;\n"
           "    for (const auto& e : eintraege) {\n"
           "      if (e.laenge_schluessel == 0) continue;\n"
           "      v.push_back(Asset{std::string_view(e.schluessel, e.laenge_schluessel),\n"
           "                        std::span<const std::uint8_t>(kelbo_assets_daten + e.versatz, e.laenge), e.groesse});\n"
           "    }\n"
           "    return AssetTabelle(std::move(v));\n"
           "  }();\n"
           "  return tabelle;\n"
           "}\n\n}  // namespace kelbo\n";

  // .incbin reads the blob at assembly time; the assembler never sees its bytes as source text.
  std::string bin = (fs::absolute(aus) / "assets.bin").string();
  std::string asm_text =
      "/* Generated by tools/asset_tabelle.cpp; do not edit. */\n"
      "  .section .rodata.kelbo_assets,\"a\",@progbits\n"
      "  .balign 16\n"
      "  .globl kelbo_assets_daten\n"
      "  .type kelbo_assets_daten, @object\n"
      "kelbo_assets_daten:\n"
      "  .incbin " + literal(bin) + "\n"
      "  .byte 0\n"
      "  .size kelbo_assets_daten, . - kelbo_assets_daten\n"
      "  .section .note.GNU-stack,\"\",@progbits\n";

  schreiben(aus / "assets.bin", blob.data(), blob.size());
  schreiben(aus / "assets.S", asm_text);
  schreiben(aus / "assets_tabelle.cpp", index.str());
  std::cout << "asset table: " << eintraege.size() << " files, " << roh << " bytes, " << blob.size()
            << " bytes compressed\n";
  return 0;
}

// Build-time generator of the embedded asset table.
//
//   asset_tabelle --wurzel DIR --liste FILE --aus DIR [--qualitaet N] [--ersetzen REL ALT NEU]...
//
// Reads the files named in the list (one path relative to the root per line), compresses each
// with Brotli and writes into the output folder:
//   assets.bin           all compressed streams, one after the other
//   assets.S             pulls assets.bin into the program with .incbin
//   assets_tabelle.cpp   the index (key, offset, length, size) and eingebettete_assets()
// Compressed streams are kept in a cache beside them, keyed on the bytes compressed and the
// compression settings, so only changed files are compressed again. File times play no part: a
// source replaced by an older-dated one must not bring back its old stream.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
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

// SHA-256 (FIPS 180-4): the cache key.
class Sha256 {
 public:
  void dazu(const void* daten, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(daten);
    laenge_ += n;
    while (n > 0) {
      std::size_t teil = std::min(n, block_.size() - fuellung_);
      std::copy(p, p + teil, block_.begin() + static_cast<std::ptrdiff_t>(fuellung_));
      fuellung_ += teil;
      p += teil;
      n -= teil;
      if (fuellung_ == block_.size()) {
        runde();
        fuellung_ = 0;
      }
    }
  }
  void dazu(const std::string& text) { dazu(text.data(), text.size()); }

  std::string hex() {
    const std::uint64_t bits = laenge_ * 8;
    const std::uint8_t eins = 0x80, null = 0;
    dazu(&eins, 1);
    while (fuellung_ != 56) dazu(&null, 1);
    std::uint8_t ende[8];
    for (int i = 0; i < 8; ++i) ende[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    dazu(ende, 8);
    std::string aus;
    char puffer[9];
    for (std::uint32_t w : h_) {
      std::snprintf(puffer, sizeof puffer, "%08x", w);
      aus += puffer;
    }
    return aus;
  }

 private:
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void runde() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t{block_[4 * i]} << 24 | std::uint32_t{block_[4 * i + 1]} << 16 |
             std::uint32_t{block_[4 * i + 2]} << 8 | std::uint32_t{block_[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  std::array<std::uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t fuellung_ = 0;
  std::uint64_t laenge_ = 0;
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
  for (const auto& r : ersetzungen) {
    if (r.datei != e.rel || r.alt == r.neu) continue;
    bool gefunden = false;
    std::string text = ersetzen(std::string(daten.begin(), daten.end()), r.alt, r.neu, gefunden);
    if (!gefunden) std::cerr << "asset_tabelle: warning: \"" << r.alt << "\" not found in " << e.rel << "\n";
    daten.assign(text.begin(), text.end());
  }
  e.groesse = daten.size();

  // The stream starts after a first line holding the key; an entry of another key is stale.
  Sha256 sha;
  sha.dazu("brotli " + std::to_string(BrotliEncoderVersion()) + " quality " + std::to_string(qualitaet) +
           " window " + std::to_string(BROTLI_MAX_WINDOW_BITS) + " generic\n");
  sha.dazu(daten.data(), daten.size());
  const std::string kopf = sha.hex() + "\n";
  const fs::path gespeichert = cache / (e.rel + ".br");
  std::error_code ec;
  if (fs::is_regular_file(gespeichert, ec)) {
    auto alt = lesen(gespeichert);
    if (alt.size() >= kopf.size() && std::equal(kopf.begin(), kopf.end(), alt.begin())) {
      e.komprimiert.assign(alt.begin() + static_cast<std::ptrdiff_t>(kopf.size()), alt.end());
      return;
    }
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
  std::vector<std::uint8_t> eintrag(kopf.begin(), kopf.end());
  eintrag.insert(eintrag.end(), e.komprimiert.begin(), e.komprimiert.end());
  fs::create_directories(gespeichert.parent_path());
  schreiben(gespeichert, eintrag.data(), eintrag.size());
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
           "#include <cstddef>\n#include <cstdint>\n\n#include \"rahmen/kern/assets.hpp\"\n\n"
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

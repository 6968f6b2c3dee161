#pragma once
// The embedded web application: a read-only table from "/"-path to Brotli-compressed bytes,
// and how a request to the asset origin (kelbo://localhost) is answered from it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

// The asset origin, the page's own origin ('self'): kelbo://localhost.
inline constexpr const char* ASSET_SCHEMA = "kelbo";
inline constexpr const char* ASSET_HOST = "localhost";
inline constexpr const char* ASSET_URSPRUNG = "kelbo://localhost";

struct Asset {
  std::string_view schluessel;               // "/app.html", "/js/desktop.js"
  std::span<const std::uint8_t> komprimiert;  // Brotli stream
  std::size_t groesse = 0;                    // bytes after decompression
};

class AssetTabelle {
 public:
  AssetTabelle() = default;
  // Keys must be unique; a duplicate is a programming error.
  explicit AssetTabelle(std::vector<Asset> eintraege);

  // Exact key with its leading "/"; nullptr when absent.
  const Asset* finden(std::string_view schluessel) const;
  std::span<const Asset> eintraege() const { return eintraege_; }
  std::size_t anzahl() const { return eintraege_.size(); }

 private:
  std::vector<Asset> eintraege_;  // sorted by key
};

// The table linked into the program from www/ at build time (target kelbo_assets).
const AssetTabelle& eingebettete_assets();

// Decompresses one entry.
Ergebnis<std::vector<std::uint8_t>> asset_entpacken(const Asset& asset);

// Directive name -> source text; the policy header follows this map's order.
using Richtlinie = std::map<std::string, std::string>;

// The twelve directives, with the backend host and the public web origin of this build.
Richtlinie sicherheitsrichtlinie();
Richtlinie sicherheitsrichtlinie(std::string_view backend_host, std::string_view web_origin);
// "name sources; name sources" as the header carries it.
std::string richtlinie_text(const Richtlinie& richtlinie);

// Content type of a file from its leading bytes where they name a known binary format, else
// from the key's extension.
std::string inhaltstyp(std::string_view schluessel, std::span<const std::uint8_t> anfang);

struct AssetAntwort {
  std::string schluessel;  // the key that was served, e.g. "/index.html" for "/"
  std::vector<std::uint8_t> inhalt;
  std::string inhaltstyp;
  // Value of the "Content-Security-Policy" header; only for ".html" keys.
  std::optional<std::string> sicherheitsrichtlinie;
};

inline constexpr const char* ASSET_NICHT_GEFUNDEN = "not found";

// Answers a request to the asset origin. `pfad` is the request's path (no query, no fragment),
// still percent-encoded. Fails with ASSET_NICHT_GEFUNDEN when no entry and no fallback exists.
Ergebnis<AssetAntwort> asset_ausliefern(const AssetTabelle& tabelle, const Richtlinie& richtlinie,
                                        std::string_view pfad);

}  // namespace kelbo

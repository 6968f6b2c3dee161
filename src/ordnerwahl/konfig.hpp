#pragma once
// The folder choice file "ordner.json": `Konfig` with its journal `Vermerk` (holding
// `Umbenannt`) and its given-up folders `Verlassen`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"

namespace kelbo {

inline constexpr const char* KONFIG_DATEINAME = "ordner.json";
inline constexpr std::size_t VERMERKE_HOECHSTENS = 12;
inline constexpr std::size_t VERLASSEN_HOECHSTENS = 12;

struct Umbenannt {
  std::string von;   // relative to the old data folder, names joined by "/"
  std::string nach;  // relative to the new one
  bool operator==(const Umbenannt&) const = default;
};

struct Vermerk {
  std::uint64_t nr = 0;
  std::string art;  // "umzug", "uebernahme" or "aufgeben"
  std::string von;
  std::string nach;
  std::uint64_t am = 0;  // s
  std::uint64_t kopiert = 0;
  std::uint64_t gleich = 0;
  std::uint64_t bytes = 0;
  std::vector<Umbenannt> umbenannt;
  bool operator==(const Vermerk&) const = default;
};

struct Verlassen {
  std::string pfad;
  std::uint64_t am = 0;  // s
  bool operator==(const Verlassen&) const = default;
};

struct Konfig {
  std::uint32_t v = 0;
  std::optional<std::string> wurzel;  // absent: the default data folder
  std::vector<Vermerk> vermerke;      // oldest first
  std::vector<Verlassen> verlassen;   // oldest first
  bool operator==(const Konfig&) const = default;
};

JsonGeordnet umbenannt_json(const Umbenannt& u);
// The same members in the same order in the file and in command answers.
JsonGeordnet vermerk_json(const Vermerk& v);
JsonGeordnet verlassen_json(const Verlassen& v);
JsonGeordnet konfig_json(const Konfig& k);
std::string konfig_text(const Konfig& k);

Ergebnis<Konfig> konfig_lesen(std::string_view text);

// All-or-nothing; callers set v to 1 first. Nothing, or the error text.
Ergebnis<void> konfig_schreiben(const std::string& pfad, const Konfig& k);

}  // namespace kelbo

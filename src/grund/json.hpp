#pragma once
// Strict reading and the pretty form of the state files.
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

using JsonGeordnet = nlohmann::ordered_json;

// How many arrays and objects may lie inside one another in a state file or a call's body. A
// `zusatz` of at most 4096 compact bytes nests at most 2048 deep (each level takes two bytes at
// least); the list file puts three levels above it, a call's body one. The rest is margin.
inline constexpr std::size_t JSON_TIEFE_HOECHSTENS = 2100;

struct JsonGelesen {
  nlohmann::json wert;  // a repeated name keeps its last value
  // Each object that held a repeated name, as the path of names and array indices to it; only
  // objects that lie no deeper than any record's own.
  std::vector<std::vector<std::string>> doppelt;
};

// Exactly one JSON value, only space, tab, LF and CR around it: no byte-order mark, no NUL.
// Linear in time and stack whatever the shape. A value nested deeper than
// JSON_TIEFE_HOECHSTENS is cut there: its container at that depth holds null in its place.
Ergebnis<JsonGelesen> json_streng_lesen(std::string_view text);

// The same reading for a call's body, which is refused instead of cut when it nests too deep.
struct JsonKoerper {
  enum class Art { ok, kaputt, zu_tief } art = Art::kaputt;
  JsonGeordnet wert;
  // Too deep: the name of the top-level member that holds the deep value; none when the body
  // itself is no object.
  std::optional<std::string> glied;
};
JsonKoerper json_koerper_lesen(std::string_view text);

// Two-space indentation, no final line break; only the quotation mark, the backslash and
// control characters are escaped.
std::string json_huebsch(const JsonGeordnet& wert);
std::string json_kompakt(const JsonGeordnet& wert);

// The length of the compact form without building it, walked without recursion. Past `grenze`
// it stops and answers grenze + 1. None when the strict handler finds text that is not UTF-8.
std::optional<std::size_t> json_kompakt_groesse(const nlohmann::json& wert, std::size_t grenze,
                                                nlohmann::json::error_handler_t fehler);
std::optional<std::size_t> json_kompakt_groesse(const JsonGeordnet& wert, std::size_t grenze,
                                                nlohmann::json::error_handler_t fehler);

// The same value with the names of every object in ascending byte order, at every depth.
JsonGeordnet json_sortiert(const nlohmann::json& wert);

template <class T>
inline constexpr bool ist_optional = false;
template <class T>
inline constexpr bool ist_optional<std::optional<T>> = true;

// One member of a record as it is written: an empty optional leaves the member out (a null is
// written only where json_oder_null asks for it).
struct Glied {
  template <class T>
  Glied(std::string_view n, T&& w) : name(n) {
    if constexpr (ist_optional<std::remove_cvref_t<T>>) {
      if (w) wert.emplace(*w);
    } else {
      wert.emplace(std::forward<T>(w));
    }
  }
  std::string_view name;
  std::optional<JsonGeordnet> wert;
};

// A record's members in the order given.
inline JsonGeordnet json_objekt(std::initializer_list<Glied> glieder) {
  JsonGeordnet j = JsonGeordnet::object();
  for (const Glied& g : glieder)
    if (g.wert) j[std::string(g.name)] = *g.wert;
  return j;
}

// Each element written by `schreiben`, in order.
template <class Folge, class Schreiben>
JsonGeordnet json_liste(const Folge& folge, Schreiben schreiben) {
  JsonGeordnet a = JsonGeordnet::array();
  for (const auto& x : folge) a.push_back(schreiben(x));
  return a;
}

template <class T>
JsonGeordnet json_oder_null(const std::optional<T>& wert) {
  return wert ? JsonGeordnet(*wert) : JsonGeordnet(nullptr);
}

}  // namespace kelbo

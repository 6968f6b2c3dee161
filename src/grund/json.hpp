#pragma once
// Strict reading and the pretty form of the state files.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

using JsonGeordnet = nlohmann::ordered_json;

struct JsonGelesen {
  nlohmann::json wert;  // a repeated name keeps its last value
  // Each object that held a repeated name, as the path of names and array indices to it.
  std::vector<std::vector<std::string>> doppelt;
};

// Exactly one JSON value, only space, tab, LF and CR around it.
Ergebnis<JsonGelesen> json_streng_lesen(std::string_view text);

// Two-space indentation, no final line break; only the quotation mark, the backslash and
// control characters are escaped.
std::string json_huebsch(const JsonGeordnet& wert);
std::string json_kompakt(const JsonGeordnet& wert);

// The same value with the names of every object in ascending byte order, at every depth.
JsonGeordnet json_sortiert(const nlohmann::json& wert);

}  // namespace kelbo

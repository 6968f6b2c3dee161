#pragma once
// Strict member readers for the stored records: a missing member gives none, a value of the
// wrong kind (also a negative, fractional or too wide number) is an error.
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

enum class NullIst { fehler, fehlt };

// Null when `null` says so counts as a missing member.
Ergebnis<std::optional<std::uint64_t>> feld_u64(const nlohmann::json& objekt, std::string_view name,
                                               NullIst null = NullIst::fehler);
Ergebnis<std::optional<std::uint32_t>> feld_u32(const nlohmann::json& objekt, std::string_view name);
Ergebnis<std::optional<std::string>> feld_text(const nlohmann::json& objekt, std::string_view name,
                                              NullIst null = NullIst::fehler);
// The member's array, or nullptr when missing; anything but an array is an error.
Ergebnis<const nlohmann::json*> feld_array(const nlohmann::json& objekt, std::string_view name);

// True when every object with a repeated name lies outside the record's own objects, whose
// paths are given as patterns; "*" matches any array index.
bool doppelte_erlaubt(const std::vector<std::vector<std::string>>& doppelt,
                      std::initializer_list<std::initializer_list<std::string_view>> record_objekte);

// A stored record read strictly: one JSON object, with no repeated name in the record's own
// objects (as for doppelte_erlaubt). Texts: the reader's, "kein Objekt", "doppelter Name".
Ergebnis<nlohmann::json> record_lesen(std::string_view text,
                                      std::initializer_list<std::initializer_list<std::string_view>> record_objekte);

}  // namespace kelbo

/*
 * Reads a stored record with json_streng_lesen and refuses it when a repeated name lies inside one
 * of the record's own objects. It then hands out typed members through the feld_ readers. Each
 * reader looks the name up once and gives none when the member is missing. A member of the wrong
 * kind gives the shared error text that names it. feld_u32 narrows what feld_u64 answers.
 */
#include "grund/json_felder.hpp"

#include "grund/json.hpp"

#include <limits>

namespace kelbo {

namespace {
Fehler falsch(std::string_view name) { return fehlschlag("falscher Wert für " + std::string(name)); }
}  // namespace

Ergebnis<std::optional<std::uint64_t>> feld_u64(const nlohmann::json& o, std::string_view name, NullIst null) {
  auto it = o.find(name);
  if (it == o.end()) return std::optional<std::uint64_t>{};
  // With NullIst::fehler a null does not stop here; it reaches the kind check below and fails
  // there.
  if (it->is_null() && null == NullIst::fehlt) return std::optional<std::uint64_t>{};
  if (!it->is_number_unsigned()) return falsch(name);  // the parser keeps negatives signed
  return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
}

Ergebnis<std::optional<std::uint32_t>> feld_u32(const nlohmann::json& o, std::string_view name) {
  auto w = feld_u64(o, name);
  if (!w) return std::move(w).fehler_nehmen();
  if (!*w) return std::optional<std::uint32_t>{};
  // The range check comes after the 64-bit read: 4294967295 passes, 4294967296 is refused.
  if (**w > std::numeric_limits<std::uint32_t>::max()) return falsch(name);
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**w)};
}

Ergebnis<std::optional<std::string>> feld_text(const nlohmann::json& o, std::string_view name, NullIst null) {
  auto it = o.find(name);
  if (it == o.end()) return std::optional<std::string>{};
  if (it->is_null() && null == NullIst::fehlt) return std::optional<std::string>{};
  if (!it->is_string()) return falsch(name);
  return std::optional<std::string>{it->get<std::string>()};
}

Ergebnis<const nlohmann::json*> feld_array(const nlohmann::json& o, std::string_view name) {
  auto it = o.find(name);
  // nullptr here is a success, so callers must test it, and the pointer stays valid only as long
  // as `o`.
  if (it == o.end()) return static_cast<const nlohmann::json*>(nullptr);
  if (!it->is_array()) return falsch(name);
  return &*it;
}

bool doppelte_erlaubt(const std::vector<std::vector<std::string>>& doppelt,
                      std::initializer_list<std::initializer_list<std::string_view>> record_objekte) {
  for (const auto& pfad : doppelt) {
    for (const auto& muster : record_objekte) {
      // Paths of another length never match, so the pattern {} matches only the root object, whose
      // path from the reader is empty.
      if (muster.size() != pfad.size()) continue;
      bool passt = true;
      std::size_t i = 0;
      for (auto teil : muster) {
        const std::string& p = pfad[i++];
        bool index = !p.empty() && p.find_first_not_of("0123456789") == std::string::npos;
        // "*" accepts only a nonempty all-digit part, for example {"a","*"} matches {"a","3"};
        // every other part must match exactly.
        if (teil == "*" ? !index : teil != p) {
          passt = false;
          break;
        }
      }
      if (passt) return false;
    }
  }
  return true;
}

Ergebnis<nlohmann::json> record_lesen(std::string_view text,
                                      std::initializer_list<std::initializer_list<std::string_view>> record_objekte) {
  auto gelesen = json_streng_lesen(text);
  if (!gelesen) return std::move(gelesen).fehler_nehmen();
  if (!gelesen->wert.is_object()) return fehlschlag("kein Objekt");
  if (!doppelte_erlaubt(gelesen->doppelt, record_objekte)) return fehlschlag("doppelter Name");
  return std::move(gelesen->wert);
}

}  // namespace kelbo

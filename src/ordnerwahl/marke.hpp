#pragma once
// The marker ".kelbo-ordner.json" at the top of every data folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"

namespace kelbo {

inline constexpr const char* MARKE_DATEINAME = ".kelbo-ordner.json";

// The stored texts are "aktiv", "liste", "umzug" and "verlassen"; any other text reads as
// `unbekannt` and is written back as "".
enum class Markenstatus { unbekannt, aktiv, liste, umzug, verlassen };
std::string_view markenstatus_text(Markenstatus s);
Markenstatus markenstatus_aus_text(std::string_view text);

struct Marke {
  std::uint32_t v = 0;
  Markenstatus status = Markenstatus::unbekannt;
  std::optional<std::string> von;
  std::optional<std::string> nach;
  std::uint64_t am = 0;  // s
  std::optional<std::string> id;
  std::optional<std::uint64_t> angelegt;  // ms; only when the application created the folder
  bool operator==(const Marke&) const = default;
};

JsonGeordnet marke_json(const Marke& m);
std::string marke_text(const Marke& m);
Ergebnis<Marke> marke_aus_text(std::string_view text);

// `ordner` joined with ".kelbo-ordner.json".
std::string marke_pfad(const std::string& ordner);

// All-or-nothing write of a marker file (creates the folder when missing).
Ergebnis<void> marke_schreiben(const std::string& marke_datei, const Marke& m);
// {v 1, status "liste", am now, id}
Ergebnis<void> marke_liste_schreiben(const std::string& ordner, const std::string& id);
// {v 1, status, von?, nach?, am now, angelegt of the marker that lay there}; no id.
Ergebnis<void> marke_setzen(const std::string& ordner, Markenstatus status,
                            const std::optional<std::string>& von, const std::optional<std::string>& nach);
// None when the file is missing, cannot be read or does not read as a marker.
std::optional<Marke> marke_lesen(const std::string& ordner);
// The marker's id when it has the form of a local id; else none.
std::optional<std::string> marke_kennung(const std::string& ordner);

}  // namespace kelbo

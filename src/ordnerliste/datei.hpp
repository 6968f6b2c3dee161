#pragma once
// The folder list file "ordnerliste.json": `Datei` with its entries `Eintrag`.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "grund/json.hpp"

namespace kelbo {

inline constexpr const char* LISTE_DATEINAME = "ordnerliste.json";
// The most a `zusatz` may take in compact form.
inline constexpr std::size_t ZUSATZ_HOECHSTENS = 4096;

// What an entry is; the file stores it as "konto" or "lokal". `keine` and `andere` stand for a
// missing or unknown text as read, which the repair replaces.
enum class Eintragsart { keine, konto, lokal, andere };
Eintragsart eintragsart_aus_text(std::string_view text);
// The stored text; "" for `keine` and `andere`.
const char* eintragsart_text(Eintragsart art);

struct Eintrag {
  std::string id;
  Eintragsart art = Eintragsart::keine;
  std::optional<std::string> name;  // 1 to 80 characters
  std::optional<std::string> pfad;  // local entries only
  std::uint64_t angelegt = 0;       // ms
  nlohmann::json zusatz = nlohmann::json::object();  // null as read: too large or not JSON text
  bool operator==(const Eintrag&) const = default;
};

struct Datei {
  std::uint32_t v = 0;
  std::string aktiv;
  std::vector<Eintrag> ordner;
  bool operator==(const Datei&) const = default;
};

JsonGeordnet eintrag_json(const Eintrag& e);
JsonGeordnet datei_json(const Datei& d);
// The file's bytes: pretty, no final line break.
std::string datei_text(const Datei& d);

// Strict readers; an error means the file is unreadable.
Ergebnis<Eintrag> eintrag_lesen(const nlohmann::json& wert);
Ergebnis<Datei> datei_lesen(std::string_view text);

// All-or-nothing write of the list; nothing, or the error text.
Ergebnis<void> datei_schreiben(const std::string& pfad, const Datei& d);

}  // namespace kelbo

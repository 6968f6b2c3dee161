#include "ordner/ordnername.hpp"

#include "grund/namen.hpp"

namespace kelbo {

Meldung meldung_ordnername() {
  return meldung_neu("name", "Dieser Name geht nicht als Ordnername — nimm einen anderen (1–80 Zeichen).",
                     "This name cannot be used for a folder — choose another one (1–80 characters).");
}

namespace {

bool ist_leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view getrimmt(std::string_view s) {
  while (!s.empty() && ist_leer(s.front())) s.remove_prefix(1);
  while (!s.empty() && ist_leer(s.back())) s.remove_suffix(1);
  return s;
}

bool geraetename(std::string_view stamm) {
  std::string gross(stamm);
  for (auto& c : gross)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (gross == "CON" || gross == "PRN" || gross == "AUX" || gross == "NUL") return true;
  // Exactly one digit after COM or LPT: "com0" and "LPT9" are refused, "COM10" passes.
  return gross.size() == 4 && (gross.starts_with("COM") || gross.starts_with("LPT")) && gross[3] >= '0' &&
         gross[3] <= '9';
}

}  // namespace

std::variant<std::string, Meldung> ordnername_pruefen(std::string_view name) {
  auto normal = name_normalisieren(name);
  // A name that `name_normalisieren` rejects gets the same refusal as every other case.
  if (!normal) return meldung_ordnername();
  std::string s = *normal;
  for (auto& c : s)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      c = '-';
  std::size_t anfang = s.find_first_not_of('.');
  // A name of dots only becomes empty here and is refused below. For example, "..a. " becomes "a".
  s = anfang == std::string::npos ? std::string() : s.substr(anfang);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  s = std::string(getrimmt(s));
  if (s.empty()) return meldung_ordnername();
  auto punkt = s.find('.');
  // Only the part before the first dot, trimmed, is compared. "nul.txt" and "Con .x" are refused,
  // while "console" passes.
  if (geraetename(getrimmt(std::string_view(s).substr(0, punkt)))) return meldung_ordnername();
  return s;
}

}  // namespace kelbo

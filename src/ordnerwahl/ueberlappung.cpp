/*
 * Finds the first listed folder that equals, contains or lies inside the given folder and turns it
 * into a refusal: code "konto" for the account's folder, otherwise "liste". Each listed path is
 * made canonical here, falling back to its raw text when that fails. An empty list, or no overlap,
 * gives none.
 */
#include "ordnerwahl/ueberlappung.hpp"

#include "ordner/pfade.hpp"

namespace kelbo {

std::optional<Meldung> ueberlappung_pruefen(const std::string& ordner, const std::vector<Vergleichsordner>& liste) {
  for (const auto& v : liste) {
    std::string k = kanonisch(v.pfad).value_or(v.pfad);
    if (!ordner_gleich_oder_darin(ordner, k) && !ordner_gleich_oder_darin(k, ordner)) continue;
    if (v.konto)
      return meldung_neu("konto",
                         "Das ist der Ordner deines Kontos (oder er liegt darin bzw. enthält ihn) — wähle einen Ordner daneben.",
                         "That is your account's folder (or it lies inside it or contains it) — choose a folder next to it.");
    return meldung_neu("liste",
                       "Das ist schon ein Kelbo-Ordner deiner Liste (oder er liegt darin bzw. enthält einen) — wähle einen Ordner daneben.",
                       "That already is a Kelbo folder in your list (or it lies inside one or contains one) — choose a folder next to it.");
  }
  return std::nullopt;
}

}  // namespace kelbo

/*
 * Runs the inline extern_oeffnen command by passing the url argument to extern_oeffnen; the answer
 * is null on success.
 */
#include "befehle/navigation.hpp"

#include "navigation/navigation.hpp"

namespace kelbo {

Ergebnis<Antwort> befehl_extern_oeffnen(Kontext& k, const Aufruf& a) {
  auto url = arg_text(a, "url");
  if (!url) return std::move(url).fehler_nehmen();
  auto r = extern_oeffnen(*url, k.dienste);
  if (!r) return std::move(r).fehler_nehmen();
  return Json(nullptr);
}

}  // namespace kelbo

/*
 * Applies single-entry changes through liste_aendern. Each change checks its input before any lock
 * is taken. It then hands over a lambda that either refuses or edits the copy at the found
 * position. So a refusal or a failed save leaves the list as it was.
 */
#include "ordnerliste/listenaenderungen.hpp"

#include "grund/namen.hpp"

namespace kelbo {

namespace {

// Why a change is refused; `zusatz_art` and `zusatz_gross` share the code "zusatz".
enum class Grund { zusatz_art, zusatz_gross, name, konto, offen };

Meldung abgelehnt(Grund g) {
  switch (g) {
    case Grund::zusatz_art: return meldung_neu("zusatz", "zusatz muss ein Objekt sein.", "zusatz must be an object.");
    case Grund::zusatz_gross:
      return meldung_neu("zusatz", "zusatz ist zu groß (höchstens 4 KB).", "zusatz is too large (at most 4 KB).");
    case Grund::name: return meldung_neu("name", "Der Name braucht 1 bis 80 Zeichen.", "The name needs 1 to 80 characters.");
    case Grund::konto:
      return meldung_neu("konto", "Der Ordner deines Kontos bleibt in der Liste.", "Your account's folder stays in the list.");
    // `offen` falls out of the switch to the shared return below.
    case Grund::offen: break;
  }
  return meldung_neu("offen", "Dieser Ordner ist gerade offen — öffne zuerst einen anderen.",
                     "This folder is open right now — open another one first.");
}

}  // namespace

Listenergebnis aus_liste(Liste& liste, const std::string& id) {
  return liste_aendern(liste, id, [&](Datei& d, std::size_t i) -> std::optional<Meldung> {
    // The account entry is never removed. Neither is the open entry, which would leave `aktiv`
    // without a match.
    if (id == KONTO_ID) return abgelehnt(Grund::konto);
    if (id == d.aktiv) return abgelehnt(Grund::offen);
    // The position comes from the lookup made on the same data this copy was taken from, so it
    // indexes the right entry.
    d.ordner.erase(d.ordner.begin() + static_cast<std::ptrdiff_t>(i));
    return std::nullopt;
  });
}

Listenergebnis umbenennen(Liste& liste, const std::string& id, const std::string& name) {
  // A name that normalises to nothing is refused with the "name" code before the list is looked
  // up. So an unknown id paired with a bad name reports the name.
  auto normal = name_normalisieren(name);
  if (!normal) return {false, abgelehnt(Grund::name)};
  return liste_aendern(liste, id, [&](Datei& d, std::size_t i) -> std::optional<Meldung> {
    d.ordner[i].name = *normal;
    return std::nullopt;
  });
}

Listenergebnis merken(Liste& liste, const std::string& id, const Json& zusatz) {
  if (!zusatz.is_object()) return {false, abgelehnt(Grund::zusatz_art)};
  // Measured without writing it out: whatever passes is small, and so is its depth.
  if (json_kompakt_groesse(zusatz, ZUSATZ_HOECHSTENS, Json::error_handler_t::replace) > ZUSATZ_HOECHSTENS)
    return {false, abgelehnt(Grund::zusatz_gross)};
  // The value is converted once, before any lock is taken.
  nlohmann::json neu = zusatz;
  return liste_aendern(liste, id, [&](Datei& d, std::size_t i) -> std::optional<Meldung> {
    d.ordner[i].zusatz = neu;
    return std::nullopt;
  });
}

}  // namespace kelbo

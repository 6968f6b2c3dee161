/*
 * Builds the framework's permission catalogue and checks calls against grants. Muster compiles a
 * glob into parts that are matched recursively. Each area's manifest gives every command an allow-
 * and a deny- permission, with underscores turned into hyphens, plus a default set; tabelle_aus
 * then keys the manifests by name. At call time passende_gewaehrungen checks deny grants first,
 * where a context match alone refuses, and then keeps allow grants that fit both the page context
 * and a window or webview label; zulassung_pruefen fails when none remain.
 */
#include "rahmen/kern/berechtigungen.hpp"

#include <algorithm>
#include <initializer_list>

#include "grund/abbruch.hpp"
#include "rahmen/kern/assets.hpp"

namespace kelbo {

// There is no escape: '*' and '?' are always wildcards. For example, "a**b?" compiles to text "a",
// beliebig, text "b", ein_zeichen.
Muster::Muster(std::string_view quelle) : quelle_(quelle) {
  for (char c : quelle) {
    if (c == '*') {
      // A run of stars collapses into one beliebig part, since two in a row match the same texts
      // as one and would only multiply the splits tried.
      if (teile_.empty() || teile_.back().art != Teil::beliebig) teile_.push_back({Teil::beliebig, {}});
    } else if (c == '?') {
      teile_.push_back({Teil::ein_zeichen, {}});
    } else {
      if (teile_.empty() || teile_.back().art != Teil::text) teile_.push_back({Teil::text, {}});
      teile_.back().inhalt += c;
    }
  }
}

bool Muster::passt_ab(std::size_t t, std::string_view s) const {
  // Once all parts are used, the match holds only if the text is used up as well.
  if (t == teile_.size()) return s.empty();
  const Teil& teil = teile_[t];
  switch (teil.art) {
    case Teil::text:
      return s.starts_with(teil.inhalt) && passt_ab(t + 1, s.substr(teil.inhalt.size()));
    case Teil::ein_zeichen:
      return !s.empty() && passt_ab(t + 1, s.substr(1));
    case Teil::beliebig:
      // Every split is tried, from taking nothing to taking the whole rest. For "a*c" against
      // "abc", the star tries "bc" and fails, then "c", where text "c" matches.
      for (std::size_t i = 0; i <= s.size(); ++i)
        if (passt_ab(t + 1, s.substr(i))) return true;
      return false;
  }
  return false;
}

bool Muster::passt(std::string_view text) const { return passt_ab(0, text); }

namespace {

std::string bindestriche(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

Berechtigung erlauben(std::string kennung, std::vector<std::string> befehle) {
  // The allow form carries its commands in the second member and the deny form in the third;
  // neither has a scope.
  return Berechtigung{"allow-" + std::move(kennung), std::move(befehle), {}, std::nullopt};
}
Berechtigung verbieten(std::string kennung, std::vector<std::string> befehle) {
  return Berechtigung{"deny-" + std::move(kennung), {}, std::move(befehle), std::nullopt};
}

void nach_kennung_ordnen(Manifest& m) {
  // The permissions end up sorted by identifier, whatever order they were pushed in, so "allow-x"
  // comes before "deny-x".
  std::sort(m.berechtigungen.begin(), m.berechtigungen.end(),
            [](const Berechtigung& a, const Berechtigung& b) { return a.kennung < b.kennung; });
}

constexpr const char* VORGABE = "vorgabe";

// A framework area: an allow and a deny permission for each of its commands.
Manifest bereich(std::string schluessel, std::initializer_list<std::string_view> befehle,
                 std::initializer_list<std::string_view> vorgabe) {
  // For example, bereich("ressource", {"schliessen"}, {"schliessen"}) gives allow-schliessen and
  // deny-schliessen, with a default set holding allow-schliessen.
  Manifest m = befehls_manifest(std::move(schluessel), std::vector<std::string>(befehle.begin(), befehle.end()));
  Berechtigungssatz satz{VORGABE, {}};
  // The same conversion as befehls_manifest keeps default names in step with the identifiers:
  // "name_lesen" becomes "allow-name-lesen".
  for (auto b : vorgabe) satz.berechtigungen.push_back("allow-" + bindestriche(b));
  m.vorgabe = std::move(satz);
  return m;
}

// The areas of the framework. Their permissions exist so that the catalogue is complete; the
// grant below admits none of them except the two event commands.
const std::vector<Manifest>& rahmen_bereiche() {
  // This function-local static is built once, on the first call, and then shared by rahmen_kern
  // and rahmen_manifeste.
  static const std::vector<Manifest> bereiche{
      bereich("anwendung",
              {"name_lesen", "version_lesen", "kennung_lesen", "rahmen_version_lesen", "zeigen", "verbergen",
               "beenden", "neu_starten", "thema_lesen", "thema_setzen", "symbol_lesen", "symbol_setzen",
               "sprache_lesen", "dock_sichtbar_setzen", "daten_entfernen", "plattform_lesen"},
              {"name_lesen", "version_lesen", "kennung_lesen", "rahmen_version_lesen"}),
      bereich("ereignis", {"abonnieren", "abbestellen", "senden", "senden_an"},
              {"abonnieren", "abbestellen", "senden", "senden_an"}),
      bereich("bild", {"aus_bytes", "aus_pfad", "rgba_lesen", "groesse_lesen", "freigeben"},
              {"aus_bytes", "aus_pfad", "rgba_lesen", "groesse_lesen", "freigeben"}),
      bereich("menue",
              {"neu", "anhaengen", "voranstellen", "einfuegen", "entfernen", "entfernen_an", "eintraege",
               "eintrag_lesen", "als_app_menue_setzen", "als_fenster_menue_setzen", "aufklappen", "text_lesen",
               "text_setzen", "aktiv_lesen", "aktiv_setzen", "tastenkuerzel_setzen", "markiert_lesen",
               "markiert_setzen", "symbol_setzen", "hilfe_menue_setzen", "fenster_menue_setzen", "freigeben"},
              {"neu", "eintraege", "eintrag_lesen", "text_lesen", "aktiv_lesen", "markiert_lesen"}),
      bereich("pfad",
              {"verbinden", "normalisieren", "aufloesen", "ordnername", "dateiname", "endung", "ist_absolut",
               "basisordner"},
              {"verbinden", "normalisieren", "aufloesen", "ordnername", "dateiname", "endung", "ist_absolut",
               "basisordner"}),
      bereich("ressource", {"schliessen"}, {"schliessen"}),
      bereich("leiste",
              {"neu", "symbol_setzen", "menue_setzen", "hinweis_setzen", "titel_setzen", "sichtbar_setzen",
               "vorlage_setzen", "menue_bei_linksklick", "symbol_pfad_setzen", "kennung_lesen", "entfernen",
               "lesen"},
              {"kennung_lesen", "lesen"}),
      bereich("webansicht",
              {"anlegen", "alle_lesen", "position_lesen", "groesse_lesen", "position_setzen", "groesse_setzen",
               "fokus_setzen", "verbergen", "zeigen", "zoom_setzen", "hintergrund_setzen",
               "entwicklerwerkzeuge_oeffnen", "entwicklerwerkzeuge_schliessen", "neu_laden", "schliessen",
               "umhaengen", "automatisch_anpassen", "daten_loeschen"},
              {"alle_lesen", "position_lesen", "groesse_lesen"}),
      bereich("fenster",
              {"alle_lesen", "titel_lesen", "innere_position", "aeussere_position", "innere_groesse",
               "aeussere_groesse", "skalierung", "ist_vollbild", "ist_minimiert", "ist_maximiert",
               "ist_fokussiert", "ist_dekoriert", "ist_groessenaenderbar", "ist_maximierbar", "ist_minimierbar",
               "ist_schliessbar", "ist_sichtbar", "ist_immer_oben", "thema", "aktueller_bildschirm",
               "haupt_bildschirm", "bildschirm_an_punkt", "bildschirme", "zeiger_position",
               "titel_setzen", "groesse_setzen", "min_groesse_setzen", "max_groesse_setzen", "position_setzen",
               "vollbild_setzen", "fokus_setzen", "symbol_setzen", "dekoriert_setzen", "schatten_setzen",
               "immer_oben_setzen", "immer_unten_setzen", "groessenaenderbar_setzen", "maximierbar_setzen",
               "minimierbar_setzen", "schliessbar_setzen", "inhalt_geschuetzt_setzen",
               "in_leiste_ueberspringen_setzen", "zeiger_erfassen_setzen", "zeiger_symbol_setzen",
               "zeiger_sichtbar_setzen", "zeiger_position_setzen", "zeiger_ereignisse_ignorieren",
               "hintergrund_setzen", "fortschritt_setzen", "abzeichen_setzen", "thema_setzen", "effekte_setzen",
               "auf_allen_arbeitsflaechen_setzen", "groessen_grenzen_setzen", "titelleiste_stil_setzen",
               "sichtbar_auf_allen_setzen", "anlegen", "zentrieren", "aufmerksamkeit_anfordern", "maximieren",
               "entmaximieren", "maximieren_umschalten", "minimieren", "entminimieren", "zeigen", "verbergen",
               "schliessen", "zerstoeren", "ziehen_beginnen", "groesse_ziehen_beginnen", "drucken",
               "neu_zeichnen", "standard_symbol", "menue_zeigen", "menue_verbergen", "ist_menue_sichtbar",
               "menue_aufklappen", "fokus_abgeben", "ueberlagerung_setzen"},
              {"alle_lesen", "titel_lesen", "innere_position", "aeussere_position", "innere_groesse",
               "aeussere_groesse", "skalierung", "ist_vollbild", "ist_minimiert", "ist_maximiert",
               "ist_fokussiert", "ist_sichtbar", "thema"}),
  };
  return bereiche;
}

Manifest rahmen_kern() {
  Manifest m;
  m.schluessel = "rahmen";
  Berechtigungssatz satz{VORGABE, {}};
  // The core default names each area's default set as "key:vorgabe", for example
  // "fenster:vorgabe", in the order the areas are listed.
  for (const auto& b : rahmen_bereiche()) satz.berechtigungen.push_back(b.schluessel + ":" + VORGABE);
  m.vorgabe = std::move(satz);
  return m;
}

Manifest dialog_dienst() {
  Manifest m;
  m.schluessel = "dialog";
  // Asking, confirming and telling are all the one message command.
  for (auto k : {"frage", "bestaetigen", "nachricht"}) {
    // The kind names the permission, while the command stays "nachricht", so allow-frage and
    // allow-nachricht admit the same command.
    m.berechtigungen.push_back(erlauben(k, {"nachricht"}));
    m.berechtigungen.push_back(verbieten(k, {"nachricht"}));
  }
  for (auto k : {"oeffnen", "speichern"}) {
    // These names contain no underscore, so identifier and command are the same word without
    // conversion.
    m.berechtigungen.push_back(erlauben(k, {k}));
    m.berechtigungen.push_back(verbieten(k, {k}));
  }
  // The default holds four of the five allow permissions; allow-bestaetigen is not among them.
  m.vorgabe = Berechtigungssatz{VORGABE, {"allow-nachricht", "allow-speichern", "allow-oeffnen", "allow-frage"}};
  nach_kennung_ordnen(m);
  return m;
}

Manifest oeffner_dienst() {
  Manifest m;
  m.schluessel = "oeffner";
  for (auto k : {"pfad_oeffnen", "adresse_oeffnen", "im_ordner_zeigen"}) {
    // The identifier is hyphenated but the command keeps its underscores: "allow-pfad-oeffnen"
    // admits "pfad_oeffnen".
    m.berechtigungen.push_back(erlauben(bindestriche(k), {k}));
    m.berechtigungen.push_back(verbieten(bindestriche(k), {k}));
  }
  Umfang umfang;
  // Each pattern becomes an object such as {"url": "mailto:*"}. standard-umfang carries only this
  // scope and no commands.
  for (auto u : {"mailto:*", "tel:*", "http://*", "https://*"}) umfang.erlaubt.push_back(Json{{"url", u}});
  m.berechtigungen.push_back(Berechtigung{"standard-umfang", {}, {}, std::move(umfang)});
  // The default admits opening an address and showing in a folder, with standard-umfang, but not
  // pfad-oeffnen.
  m.vorgabe = Berechtigungssatz{VORGABE, {"allow-adresse-oeffnen", "allow-im-ordner-zeigen", "standard-umfang"}};
  nach_kennung_ordnen(m);
  return m;
}

bool kontext_passt(const Gewaehrung& g, const Aufrufer& a) {
  // A local grant needs a page address under ASSET_URSPRUNG. A remote grant needs a non-local
  // address that its pattern matches. A caller with no page address fits neither.
  if (g.lokal) return a.seite && ist_lokale_seite(*a.seite);
  return a.seite && !ist_lokale_seite(*a.seite) && g.entfernt && g.entfernt->passt(*a.seite);
}

bool label_passt(const Gewaehrung& g, const Aufrufer& a) {
  // Either a window pattern matching the caller's window label or a webview pattern matching its
  // webview label is enough; with both lists empty, no caller fits.
  for (const auto& m : g.fenster)
    if (m.passt(a.fenster)) return true;
  for (const auto& m : g.webansichten)
    if (m.passt(a.webansicht)) return true;
  return false;
}

}  // namespace

Manifest befehls_manifest(std::string schluessel, const std::vector<std::string>& befehle) {
  Manifest m;
  m.schluessel = std::move(schluessel);
  for (const auto& b : befehle) {
    m.berechtigungen.push_back(erlauben(bindestriche(b), {b}));
    m.berechtigungen.push_back(verbieten(bindestriche(b), {b}));
  }
  nach_kennung_ordnen(m);
  return m;
}

std::vector<Manifest> rahmen_manifeste() {
  std::vector<Manifest> alle{rahmen_kern(), dialog_dienst(), oeffner_dienst()};
  for (const auto& b : rahmen_bereiche()) alle.push_back(b);
  return alle;
}

Berechtigungstabelle tabelle_aus(std::vector<Manifest> manifeste) {
  Berechtigungstabelle t;
  for (auto& m : manifeste) {
    auto schluessel = m.schluessel;
    // The key is copied before `m` is moved into the map; emplace reports a duplicate key, which
    // aborts.
    if (!t.manifeste.emplace(std::move(schluessel), std::move(m)).second) programmfehler("manifest key twice");
  }
  return t;
}

Gewaehrung lokal_fuer_main() {
  Gewaehrung g;
  g.lokal = true;
  // This grant admits only a local page in the window labelled "main".
  g.fenster.emplace_back("main");
  return g;
}

bool ist_lokale_seite(std::string_view adresse) {
  std::string_view ursprung = ASSET_URSPRUNG;
  if (!adresse.starts_with(ursprung)) return false;
  auto rest = adresse.substr(ursprung.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::vector<const Gewaehrung*> passende_gewaehrungen(const Berechtigungstabelle& tabelle,
                                                     std::string_view befehl, const Aufrufer& aufrufer) {
  std::vector<const Gewaehrung*> passend;
  const std::string schluessel(befehl);
  // Deny grants are checked first and need only a context match, not a label match; one match
  // returns an empty list whatever allow grants exist.
  if (auto v = tabelle.verboten.find(schluessel); v != tabelle.verboten.end())
    for (const auto& g : v->second)
      if (kontext_passt(g, aufrufer)) return passend;
  auto e = tabelle.erlaubt.find(schluessel);
  // A command with no allow entry has nothing to match, so it is refused.
  if (e == tabelle.erlaubt.end()) return passend;
  for (const auto& g : e->second)
    if (kontext_passt(g, aufrufer) && label_passt(g, aufrufer)) passend.push_back(&g);
  return passend;
}

Ergebnis<void> zulassung_pruefen(const Berechtigungstabelle& tabelle, std::string_view befehl,
                                 const Aufrufer& aufrufer) {
  if (passende_gewaehrungen(tabelle, befehl, aufrufer).empty())
    return fehlschlag("Command " + std::string(befehl) + " not allowed by ACL");
  return {};
}

}  // namespace kelbo

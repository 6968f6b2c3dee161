/*
 * Assembles the application context from compile-time constants and a supplied asset table:
 * identity, package info parsed from VERSION, the permission table, the core page script, and the
 * window icon's bytes unpacked from the assets.
 */
#include "app/konfiguration.hpp"

#include "app/berechtigungen.hpp"
#include "grund/abbruch.hpp"
#include "grund/kennung.hpp"

namespace kelbo {

Anwendungskontext build_generated_context(AssetTabelle assets) {
  Anwendungskontext k;
  k.richtlinie = sicherheitsrichtlinie();

  k.produkt = PRODUKT;
  k.version = VERSION;
  k.kennung = KENNUNG;

  k.symbole = {"/icons/32x32.png"};
  k.assets = std::move(assets);

  // An unparsable VERSION ends the program instead of yielding a context without package info.
  auto version = semver_lesen(VERSION);
  if (!version) programmfehler(version.fehler());
  k.paket = Paketinfo{PRODUKT, *version, "", "Kelbo als Desktop-App (Windows, Linux, macOS)", "kelbo-desktop"};

  k.berechtigungen = berechtigungstabelle_bauen();
  k.seitenskripte = {Seitenskript::rahmen_kern};

  // The icon is part of the build; a table without a readable one is a broken build.
  for (const auto& pfad : k.symbole) {
    if (!pfad.ends_with(".png")) continue;
    const Asset* datei = k.assets.finden(pfad);
    if (!datei) programmfehler("window icon " + pfad + " is not in the asset table");
    auto bytes = asset_entpacken(*datei);
    if (!bytes) programmfehler(bytes.fehler());
    k.fenstersymbol = std::move(bytes).wert();
    // Only the first PNG path in symbole becomes the window icon; any later entries are not looked
    // at.
    break;
  }
  return k;
}

}  // namespace kelbo

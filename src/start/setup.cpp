/*
 * Supplies the framework's German message texts and performs setup. Setup registers the managed
 * states in a fixed order: the storage guard result first, then shutdown, watcher, folder choice,
 * lock, folder list and finally the `Kontext`, which holds references to all of them. It then
 * opens the window "main" on "app.html" with navigation, new-window and permission hooks, and only
 * after that installs the SIGTERM handling.
 */
#include "beenden/beenden.hpp"
#include "rahmen/kern/dienste.hpp"
#include "grund/kennung.hpp"
#include "befehle/kontext.hpp"
#include "speicher/speicher_wache.hpp"
#include "app/haken.hpp"
#include "start/start.hpp"
#include "ordner/beobachter.hpp"
#include "ordnerliste/laden.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/wahl.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {

namespace {
constexpr const char* HAUPTFENSTER = "main";
}

rahmen::Rahmentexte rahmentexte() {
  rahmen::Rahmentexte t;
  t.hauptfenster = HAUPTFENSTER;
#if KELBO_AUTOMATION
  // Set only in automation builds; elsewhere the field keeps its default.
  t.automation = "kelbo-desktop-automation";
#endif
  t.abmeldegrund = "Kelbo sichert noch Daten";
  t.vorsatz = "Kelbo-Desktop: ";
  t.instanz_stumm = "Die laufende Kelbo-Instanz antwortet nicht";
  t.instanz_bleibt = "Die laufende Kelbo-Instanz beendet sich nicht";
  t.keine_anzeige = "Keine grafische Anzeige erreichbar";
  t.ohne_antwort = "Aufruf endete ohne Antwort";
  t.koerper_unlesbar = "Der Anfragekörper war nicht lesbar: {}";
  t.aufruf_zu_gross = "Der Aufruf ist zu groß: höchstens {} MiB";
  t.uebergabe_abgelaufen = "Die Übergabe der Datei dauerte zu lange und wurde beendet";
  t.seite_verlassen = "Die Seite wurde verlassen; die Übergabe der Datei ist beendet";
  t.auswahl_kein_pfad = "Die Auswahl ist kein Pfad auf diesem Rechner";
  t.knopf_speichern = "_Speichern";
  t.knopf_auswaehlen = "_Auswählen";
  t.knopf_abbrechen = "_Abbrechen";
  t.erweiterung_fehlt = "Die Erweiterung des Webprozesses fehlt ({}); die Seite ruft ohne sie auf";
  t.webprozess_neu_geladen = "Der Webprozess der Seite {}; die Seite wird neu geladen";
  t.webprozess_aufgegeben =
      "Der Webprozess der Seite {}, zum {}. Mal binnen {} s; die Seite wird nicht mehr neu geladen";
  t.webprozess_speicher = "hat seine Speichergrenze überschritten";
  t.webprozess_abgestuerzt = "ist abgestürzt";
  t.zustand_doppelt = "Zustand doppelt verwaltet";
  t.zustand_fehlt = "Zustand nicht verwaltet";
  t.fenster_nebenfaden = "Fenster außerhalb des Hauptfadens erstellt";
  t.dialog_hauptfaden = "Dateidialog auf dem Hauptfaden angefordert";
  return t;
}

Ergebnis<void> setup(rahmen::Anwendung& app) {
  const Verzeichnisse& v = app.verzeichnisse();

  // The storage check runs first, before any other state is created, and its result is stored in a
  // `SpeicherWache` that cannot be changed afterwards.
  auto& wache = app.verwalten(std::make_unique<SpeicherWache>(speicher_wache_pruefen(v)));
  auto& beenden = app.verwalten(std::make_unique<Beenden>(app, app));
  auto& beobachter = app.verwalten(std::make_unique<Beobachter>());
  auto& wahl = app.verwalten(wahl_laden(v));
  auto& sperre = app.verwalten(std::make_unique<Sperre>());
  // `liste_laden` takes the folder choice, so the choice must already be registered.
  auto& liste = app.verwalten(liste_laden(v, wahl));
  // What every command body reaches; found by the dispatcher like the states.
  app.verwalten(std::make_unique<Kontext>(
      Kontext{wache, beenden, beobachter, wahl, sperre, liste, app.dienste(), app, v}));

  // The hooks capture a pointer to the services rather than the application, so they depend only
  // on the services living as long as the window.
  Systemdienste* dienste = &app.dienste();
  rahmen::Fensterplan plan;
  plan.label = HAUPTFENSTER;
  plan.titel = PRODUKT;
  plan.seite = "app.html";
  plan.breite = 1280;
  plan.hoehe = 840;
  plan.min_breite = 720;
  plan.min_hoehe = 520;
  plan.navigation = [dienste](std::string_view adresse) { return haken_navigation(adresse, *dienste); };
  plan.neues_fenster = [dienste](std::string_view adresse) { haken_neues_fenster(adresse, *dienste); };
  plan.berechtigung = &haken_berechtigung;
  auto fenster = app.fenster_erstellen(std::move(plan));
  // A failed window creation ends setup with that error, and SIGTERM is never set up.
  if (!fenster) return std::move(fenster).fehler_nehmen();

  sigterm_einrichten(beenden);
  return {};
}

void second_instance_callback(rahmen::Anwendung& app, const std::vector<std::string>&, const std::string&) {
  // Does nothing when the main window does not exist.
  if (rahmen::Fenster* f = app.fenster(HAUPTFENSTER)) f->hervorholen();
}

}  // namespace kelbo

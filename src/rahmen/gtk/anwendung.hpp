#pragma once
// The application handle of our framework: one GtkApplication, its managed states found by type,
// its windows by label, the command bridge, events to the page and the run-event hook.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "rahmen/kern/laufereignis.hpp"
#include "grund/abbruch.hpp"
#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufloeser.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/berechtigungen.hpp"
#include "rahmen/kern/konfiguration.hpp"
#include "rahmen/kern/dienste.hpp"
#include "grund/verzeichnisse.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "rahmen/kern/weitergabe.hpp"
#include "rahmen/gtk/gbesitz.hpp"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kelbo::rahmen {

class Anwendung;
class Fenster;
struct Fensterplan;

using Befehlsweiche = std::function<bool(Anwendung&, Aufruf, std::shared_ptr<Aufloeser>)>;

// The file way of the web-process extension, as its caller fills it in.
struct Dateiweg {
  // True for the names of the calls it takes; every other call goes to the dispatcher.
  std::function<bool(std::string_view befehl)> nimmt;
  // Takes such a call (moved out; the answer then goes to the target).
  std::function<void(Anwendung&, Aufruf&, std::shared_ptr<Weitergabeziel>)> annehmen;
  // True for a call whose bytes the page sent along as a descriptor, to go into the handed-over file.
  std::function<bool(std::string_view befehl)> schreibt;
};

// What the framework names or says on its application's behalf.
struct Rahmentexte {
  std::string hauptfenster;  // the label of the window automation drives and dialogs belong to
  std::string automation;    // the application name an automation session reports (automation build)
  std::string abmeldegrund;  // why a logout is held back while the application still works
  std::string vorsatz;       // begins every message the framework prints or ends the process with
  std::string instanz_stumm;   // a start refused: the instance holding the name does not answer
  std::string instanz_bleibt;  // a start refused: the ending instance does not give up the name
  std::string keine_anzeige;   // a start refused: no display (its name follows in brackets when set)

  // Refusals of a call; each "{}" is filled in order.
  std::string ohne_antwort;          // the call ended without an answer
  std::string koerper_unlesbar;      // the request's body could not be read: {} why
  std::string aufruf_zu_gross;       // {} the bound in MiB
  std::string uebergabe_abgelaufen;  // a file's hand-over took too long
  std::string seite_verlassen;       // a file's hand-over ended with its page
  std::string auswahl_kein_pfad;     // the file chooser picked something that is no local path
  // The file chooser's buttons, with their mnemonics.
  std::string knopf_speichern;
  std::string knopf_auswaehlen;
  std::string knopf_abbrechen;
  // Lines on standard error, after `vorsatz`.
  std::string erweiterung_fehlt;      // {} the module's path
  std::string webprozess_neu_geladen; // {} how it ended
  std::string webprozess_aufgegeben;  // {} how it ended, {} how often, {} within how many seconds
  std::string webprozess_speicher;    // how: past its memory limit
  std::string webprozess_abgestuerzt; // how: crashed
  // Programming errors, after `vorsatz`.
  std::string zustand_doppelt;
  std::string zustand_fehlt;
  std::string fenster_nebenfaden;     // a window made off the main thread
  std::string dialog_hauptfaden;      // a file dialog asked for on the main thread
};

// Hands a call's answer to the transport it came by; called once, on the main thread unless the
// transport says it takes answers from any thread.
using Antwortweg = std::function<void(Brueckenantwort)>;
using Einrichtung = std::function<Ergebnis<void>(Anwendung&)>;
using Laufhaken = std::function<Laufentscheid(Anwendung&, const Laufereignis&)>;
// True when the running instance took the later start; false while it is ending, so that the
// later start waits for the name and runs by itself.
using Zweitstart = std::function<bool(Anwendung&, const std::vector<std::string>&, const std::string&)>;

// A service, initialised in registration order while the application is built.
class Dienst {
 public:
  virtual ~Dienst() = default;
  virtual Ergebnis<void> einrichten(Anwendung& app) = 0;
};

// Claims the application's name on the session bus. A later start hands its arguments and
// working directory to the holder (which calls `zweitstart`) and exits with 0 here; when the
// holder is ending, it waits for the name and goes on; when the holder does not answer, the
// build fails with `instanz_stumm`.
std::unique_ptr<Dienst> einzelinstanz(Zweitstart zweitstart);

// Opens the display the toolkit will use, or says which one it could not open.
Ergebnis<void> anzeige_oeffnen(const Rahmentexte& texte);

class Bauplan {
 public:
  // The invoke key goes into the bridge script and the web-process extension's start data, nowhere else.
  explicit Bauplan(std::string schluessel);
  Bauplan& dienst(std::unique_ptr<Dienst> d);
  Bauplan& invoke_handler(Befehlsweiche weiche);
  Bauplan& datei_handler(Dateiweg weg);
  Bauplan& texte(Rahmentexte texte);
  Bauplan& setup(Einrichtung einrichtung);
  // Initialises the services in order; the handle lives until the process ends.
  Ergebnis<Anwendung*> bauen(Anwendungskontext kontext);

 private:
  std::string schluessel_;
  std::vector<std::unique_ptr<Dienst>> dienste_;
  Befehlsweiche weiche_;
  Dateiweg dateiweg_;
  Rahmentexte texte_;
  Einrichtung einrichtung_;
};

class Anwendung final : public Laufsteuerung, public Ereignisse {
 public:
  Anwendung(const Anwendung&) = delete;
  Anwendung& operator=(const Anwendung&) = delete;

  // Managed states: each type once, alive until the process ends.
  template <class T>
  T& verwalten(std::unique_ptr<T> zustand) {
    if (zustaende_.count(std::type_index(typeid(T)))) programmfehler(texte_.vorsatz + texte_.zustand_doppelt);
    T* roh = zustand.release();
    zustaende_.emplace(std::type_index(typeid(T)),
                       std::unique_ptr<void, void (*)(void*)>(roh, [](void* p) { delete static_cast<T*>(p); }));
    return *roh;
  }
  template <class T>
  T* zustand_finden() {
    auto it = zustaende_.find(std::type_index(typeid(T)));
    return it == zustaende_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T& zustand() {
    T* z = zustand_finden<T>();
    if (!z) programmfehler(texte_.vorsatz + texte_.zustand_fehlt);
    return *z;
  }

  Ergebnis<Fenster*> fenster_erstellen(Fensterplan plan);
  Fenster* fenster(std::string_view label);

  const Anwendungskontext& kontext() const { return kontext_; }
  const Verzeichnisse& verzeichnisse() const { return verzeichnisse_; }
  const Rahmentexte& texte() const { return texte_; }
  const Dateiweg& dateiweg() const { return dateiweg_; }
  Systemdienste& dienste();
  GtkApplication* gtk() const { return gtk_; }
  WebKitWebContext* webkontext() const { return webkontext_; }

  // Laufsteuerung: exit the process with this code, from any thread.
  bool verlassen(int code) override;
  // Ereignisse: to every subscribed listener of every window, from any thread.
  void senden(const std::string& name, const Json& nutzlast) override;

  // Gives the main thread to the main loop; setup runs once when it starts.
  [[noreturn]] void laufen(Laufhaken haken);

  // Framework internals (window and scheme code).
  void aktiviert();
  Laufentscheid laufereignis(const Laufereignis& e);
  // A request on the bridge scheme: preflight, reading, the automation's test routes, admission,
  // dispatch, in that order.
  void bruecke_anfrage(void* webkit_anfrage);
  // The one way of a read call to its command, whichever transport carried it: the key, the
  // window and the permission table, then events or the dispatcher. Main thread only.
  void aufruf_zustellen(Gelesen g, WebKitWebView* ansicht, const std::string& ursprung, Antwortweg weg);
  // The admission alone: the window on success, else `ablehnung` holds the refusal to send. The
  // page is the one the view committed; `ursprung`, the request's Origin when it has one, can
  // only refuse (when it names another origin), never admit.
  Ergebnis<Fenster*> zulassen(const Gelesen& g, WebKitWebView* ansicht, const std::string& ursprung,
                              Brueckenantwort& ablehnung);
  // After admission: subscriptions answer at once, every other name goes to the dispatcher.
  // `jeder_faden`: the answer may go from the thread that has it, not only the main thread.
  void aufruf_verteilen(Fenster& f, Aufruf aufruf, Antwortweg weg, bool jeder_faden = false);
  const std::string& schluessel() const { return schluessel_; }
  bool zweitstart_melden(const std::vector<std::string>& argumente, const std::string& ordner);
  void dienst_zweitstart(Zweitstart z) { zweitstart_ = std::move(z); }


 private:
  friend class Bauplan;
  Anwendung() = default;
  void webkontext_bauen();
  void symbol_setzen();
  void beenden_ausfuehren(int code);
#if KELBO_AUTOMATION
  // The automation build's test routes (automation_routen.cpp): false for any other request.
  bool testweg_bedienen(void* webkit_anfrage, const std::string& pfad, const std::string& ursprung,
                        const Koerperleser& koerper);
#endif

  Anwendungskontext kontext_;
  Verzeichnisse verzeichnisse_;
  std::string schluessel_;
  Befehlsweiche weiche_;
  Dateiweg dateiweg_;
  Rahmentexte texte_;
  Einrichtung einrichtung_;
  Laufhaken haken_;
  Zweitstart zweitstart_;
  GBesitz<GdkPixbuf> symbol_;
  bool eingerichtet_ = false;
  bool laeuft_ = false;
  bool beendet_ = false;
  int ausgangscode_ = 0;
  unsigned abmelde_sperre_ = 0;
  GtkApplication* gtk_ = nullptr;
  WebKitWebContext* webkontext_ = nullptr;
  std::unique_ptr<Systemdienste> systemdienste_;
  std::unordered_map<std::type_index, std::unique_ptr<void, void (*)(void*)>> zustaende_;
  std::vector<std::unique_ptr<Fenster>> fenster_;
#if KELBO_AUTOMATION
  std::uint64_t verteilt_ = 0;                        // calls handed to the dispatcher
  std::map<std::string, std::uint64_t> verteilt_je_;  // the same by name
  std::uint64_t zweitstarts_ = 0;
  std::map<std::string, std::uint64_t> direkt_je_;  // calls taken by the extension's file way, by name

 public:
  void direkt_gezaehlt(const std::string& befehl) { ++direkt_je_[befehl]; }
#endif
};

}  // namespace kelbo::rahmen

#pragma once
// A window with one web view, its label, its hooks and the page's event subscriptions.
#include <functional>
#include <string>
#include <string_view>

#include "rahmen/kern/anfrageart.hpp"
#include "rahmen/kern/abonnements.hpp"
#include "rahmen/kern/absturzwache.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kelbo::rahmen {

class Anwendung;

struct Fensterplan {
  std::string label;
  std::string titel;
  std::string seite;  // a key of the asset table without its "/", e.g. "app.html"
  int breite = 800;
  int hoehe = 600;
  int min_breite = 0;
  int min_hoehe = 0;
  // Navigation actions (frames included): true lets the navigation go on.
  std::function<bool(std::string_view adresse)> navigation;
  // New-window requests: never a window; the hook may hand the address elsewhere.
  std::function<void(std::string_view adresse)> neues_fenster;
  std::function<Anfrageentscheid(Anfrageart)> berechtigung;
};

class Fenster {
 public:
  Fenster(Anwendung& app, Fensterplan plan);
  Fenster(const Fenster&) = delete;
  Fenster& operator=(const Fenster&) = delete;

  const std::string& label() const { return plan_.label; }
  GtkWindow* gtk() const { return fenster_; }
  WebKitWebView* ansicht() const { return ansicht_; }
  Abonnements& abonnements() { return abos_; }
  // The address of the document the view last committed, as the program saw it commit; empty
  // before the first. What a request says about its page never replaces it.
  const std::string& seite() const { return seite_; }

  // Un-minimise, show, focus; each request on its own.
  void hervorholen();
  void ausloesen(const std::string& ereignis, const Json& nutzlast);
  void zerstoeren();
  void vergessen();

  // Signal bodies.
  bool bei_schliessen();
  void bei_fokus(bool fokussiert);
  bool bei_entscheidung(void* entscheidung, int art);
  bool bei_berechtigung(void* anfrage);
  void bei_laden(int ereignis);
  void bei_webprozess_ende(int grund);
  GtkWidget* bei_neuer_ansicht(void* aktion);

  static Fenster* von_ansicht(WebKitWebView* ansicht);

 private:
  Anwendung& app_;
  Fensterplan plan_;
  GtkWindow* fenster_ = nullptr;
  WebKitWebView* ansicht_ = nullptr;
  Abonnements abos_;
  Absturzwache absturz_;
  std::string seite_;
};

}  // namespace kelbo::rahmen

/*
 * Builds one GTK window that holds a single WebKit view for a window plan, injects the page
 * scripts into asset-origin top frames only, and loads the plan's page. Free callbacks turn window
 * and view signals into Fenster methods, each connected with `this` as data. vergessen disconnects
 * by that data and nulls the widget pointers, after which hervorholen, ausloesen and zerstoeren
 * return at once. Navigation, permission and new-view requests go to the plan's hooks. Close and
 * focus become run events for the application. A web process that dies is reloaded while the crash
 * guard still allows it.
 */
#include "rahmen/gtk/fenster.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "grund/meldung.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/bruecke_skript.hpp"
#include "rahmen/gtk/direkt.hpp"
#include "rahmen/gtk/gbesitz.hpp"

namespace kelbo::rahmen {

namespace {

// Key under which the view carries its Fenster pointer; von_ansicht reads it back.
constexpr const char* FENSTER_DATEN = "kelbo-fenster";

// TRUE keeps GTK from destroying the window, which happens when the application answers
// zurueckhalten.
gboolean bei_loeschen(GtkWidget*, GdkEvent*, gpointer f) {
  return static_cast<Fenster*>(f)->bei_schliessen() ? TRUE : FALSE;
}
// FALSE lets GTK's own focus handling run as well.
gboolean bei_fokus_rein(GtkWidget*, GdkEvent*, gpointer f) {
  static_cast<Fenster*>(f)->bei_fokus(true);
  return FALSE;
}
gboolean bei_fokus_raus(GtkWidget*, GdkEvent*, gpointer f) {
  static_cast<Fenster*>(f)->bei_fokus(false);
  return FALSE;
}
// TRUE tells WebKit the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean bei_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType art, gpointer f) {
  return static_cast<Fenster*>(f)->bei_entscheidung(d, static_cast<int>(art)) ? TRUE : FALSE;
}
gboolean bei_permission(WebKitWebView*, WebKitPermissionRequest* a, gpointer f) {
  return static_cast<Fenster*>(f)->bei_berechtigung(a) ? TRUE : FALSE;
}
void bei_load(WebKitWebView*, WebKitLoadEvent e, gpointer f) { static_cast<Fenster*>(f)->bei_laden(static_cast<int>(e)); }
// Whatever the hook does, the nullptr it returns means WebKit makes no new view.
GtkWidget* bei_create(WebKitWebView*, WebKitNavigationAction* a, gpointer f) {
  return static_cast<Fenster*>(f)->bei_neuer_ansicht(a);
}
void bei_webprozess_tod(WebKitWebView*, WebKitWebProcessTerminationReason grund, gpointer f) {
  static_cast<Fenster*>(f)->bei_webprozess_ende(static_cast<int>(grund));
}
void bei_zerstoerung(GtkWidget*, gpointer f) { static_cast<Fenster*>(f)->vergessen(); }
// window.close() of the page, or the automation closing its browsing context.
void bei_close(WebKitWebView*, gpointer f) {
  auto* fenster = static_cast<Fenster*>(f);
  // WebKit's close signal only asks, so the window is destroyed here unless the application holds
  // it back.
  if (!fenster->bei_schliessen()) fenster->zerstoeren();
}

// Merges the answers for a request that needs two devices: any refusal wins, and allow needs both.
// For example, erlauben with standard gives standard.
Anfrageentscheid zusammen(Anfrageentscheid a, Anfrageentscheid b) {
  if (a == Anfrageentscheid::ablehnen || b == Anfrageentscheid::ablehnen) return Anfrageentscheid::ablehnen;
  if (a == Anfrageentscheid::erlauben && b == Anfrageentscheid::erlauben) return Anfrageentscheid::erlauben;
  return Anfrageentscheid::standard;
}

}  // namespace

Fenster::Fenster(Anwendung& app, Fensterplan plan) : app_(app), plan_(std::move(plan)) {
  GtkWidget* w = gtk_application_window_new(app.gtk());
  fenster_ = GTK_WINDOW(w);
  gtk_window_set_title(fenster_, plan_.titel.c_str());
  gtk_window_set_default_size(fenster_, plan_.breite, plan_.hoehe);
  // Hints are set only when a minimum is given; a 0 on one axis leaves that axis unbounded.
  if (plan_.min_breite > 0 || plan_.min_hoehe > 0) {
    GdkGeometry g{};
    g.min_width = plan_.min_breite;
    g.min_height = plan_.min_hoehe;
    gtk_window_set_geometry_hints(fenster_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  GBesitz<WebKitUserContentManager> inhalte(webkit_user_content_manager_new());
  // With this allow list WebKit injects the scripts only into pages whose address lies under the
  // asset origin, so a page navigated elsewhere gets no bridge and no key.
  std::string erlaubt = std::string(ASSET_URSPRUNG) + "/*";
  const gchar* erlaubte[] = {erlaubt.c_str(), nullptr};
  for (Seitenskript art : app.kontext().seitenskripte) {
    std::string skript;
    switch (art) {
      case Seitenskript::rahmen_kern: skript = brueckenskript(app.schluessel()); break;
    }
    // The content manager takes its own reference, so s can release its reference at the end of
    // each pass.
    GEigen<WebKitUserScript, &webkit_user_script_unref> s(webkit_user_script_new(
        skript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, erlaubte,
        nullptr));
    webkit_user_content_manager_add_script(inhalte.get(), s.get());
  }

  GBesitz<WebKitSettings> einstellungen(webkit_settings_new());
  webkit_settings_set_enable_media_stream(einstellungen.get(), TRUE);

  // Automation drives only a view made for it; the release build never makes one.
  constexpr gboolean automation = KELBO_AUTOMATION ? TRUE : FALSE;
  // Window tests read what the page logs, also when it logs after the program has gone.
  webkit_settings_set_enable_write_console_messages_to_stdout(einstellungen.get(), automation);
  // The web context, content manager and automation flag can only be set at construction, hence
  // g_object_new rather than a later setter.
  GtkWidget* a = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.webkontext(), "user-content-manager",
                                         inhalte.get(), "settings", einstellungen.get(), "is-controlled-by-automation",
                                         automation, nullptr));
  ansicht_ = WEBKIT_WEB_VIEW(a);
  g_object_set_data(G_OBJECT(ansicht_), FENSTER_DATEN, this);
  gtk_container_add(GTK_CONTAINER(fenster_), a);

  // Every handler gets `this` as data, which is what vergessen disconnects by.
  g_signal_connect(fenster_, "destroy", G_CALLBACK(bei_zerstoerung), this);
  g_signal_connect(fenster_, "delete-event", G_CALLBACK(bei_loeschen), this);
  g_signal_connect(fenster_, "focus-in-event", G_CALLBACK(bei_fokus_rein), this);
  g_signal_connect(fenster_, "focus-out-event", G_CALLBACK(bei_fokus_raus), this);
  g_signal_connect(ansicht_, "decide-policy", G_CALLBACK(bei_policy), this);
  g_signal_connect(ansicht_, "permission-request", G_CALLBACK(bei_permission), this);
  g_signal_connect(ansicht_, "load-changed", G_CALLBACK(bei_load), this);
  g_signal_connect(ansicht_, "create", G_CALLBACK(bei_create), this);
  g_signal_connect(ansicht_, "close", G_CALLBACK(bei_close), this);
  g_signal_connect(ansicht_, "web-process-terminated", G_CALLBACK(bei_webprozess_tod), this);
  // The channel server is attached after the handlers and before the first load starts.
  direkt_anschliessen(app, *this, ansicht_);

  // For example, seite "app.html" loads ASSET_URSPRUNG followed by "/app.html".
  std::string adresse = std::string(ASSET_URSPRUNG) + "/" + plan_.seite;
  webkit_web_view_load_uri(ansicht_, adresse.c_str());
  gtk_widget_show_all(w);
}

// nullptr both for a null view and for a view that no Fenster tagged.
Fenster* Fenster::von_ansicht(WebKitWebView* ansicht) {
  return ansicht ? static_cast<Fenster*>(g_object_get_data(G_OBJECT(ansicht), FENSTER_DATEN)) : nullptr;
}

void Fenster::hervorholen() {
  if (!fenster_) return;
  gtk_window_deiconify(fenster_);
  gtk_widget_show(GTK_WIDGET(fenster_));
  gtk_window_present(fenster_);
}

// Nothing is sent when no listener is subscribed to the event. The channel keeps the script behind
// answers already sent; without one it is evaluated directly and its result discarded.
void Fenster::ausloesen(const std::string& ereignis, const Json& nutzlast) {
  if (!ansicht_) return;
  auto ids = abos_.hoerer(ereignis);
  if (ids.empty()) return;
  std::string skript = ausloese_skript(ereignis, nutzlast, ids);
  if (direkt_ausloesen(ansicht_, skript)) return;
  webkit_web_view_evaluate_javascript(ansicht_, skript.c_str(), static_cast<gssize>(skript.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// vergessen runs before destroy so the destroy signal no longer reaches this object and a second
// call returns early.
void Fenster::zerstoeren() {
  if (!fenster_) return;
  GtkWidget* w = GTK_WIDGET(fenster_);
  vergessen();
  gtk_widget_destroy(w);
}

// However the window goes (our own exit, a close that was let through), nothing touches it after.
void Fenster::vergessen() {
  if (fenster_) g_signal_handlers_disconnect_by_data(fenster_, this);
  if (ansicht_) g_signal_handlers_disconnect_by_data(ansicht_, this);
  fenster_ = nullptr;
  ansicht_ = nullptr;
  abos_.leeren();
}

// True means the application keeps the window open.
bool Fenster::bei_schliessen() {
  Laufereignis e;
  e.art = Laufart::schliessen_angefragt;
  e.fenster = plan_.label;
  return app_.laufereignis(e) == Laufentscheid::zurueckhalten;
}

void Fenster::bei_fokus(bool fokussiert) {
  Laufereignis e;
  e.art = Laufart::fokus_geaendert;
  e.fenster = plan_.label;
  e.fokussiert = fokussiert;
  app_.laufereignis(e);
}

bool Fenster::bei_entscheidung(void* roh, int art) {
  auto* d = static_cast<WebKitPolicyDecision*>(roh);
  auto typ = static_cast<WebKitPolicyDecisionType>(art);
  // Response decisions are left to WebKit; only navigation and new-window decisions are handled
  // here.
  if (typ == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* aktion = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* anfrage = webkit_navigation_action_get_request(aktion);
  const char* uri = webkit_uri_request_get_uri(anfrage);
  std::string adresse = uri ? uri : "";
  // A new-window request never opens a window: the address goes to the hook, and the request is
  // ignored.
  if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (plan_.neues_fenster) plan_.neues_fenster(adresse);
    webkit_policy_decision_ignore(d);
    return true;
  }
  // Without a navigation hook every navigation goes ahead.
  if (!plan_.navigation || plan_.navigation(adresse))
    webkit_policy_decision_use(d);
  else
    webkit_policy_decision_ignore(d);
  return true;
}

bool Fenster::bei_berechtigung(void* roh) {
  auto* anfrage = static_cast<WebKitPermissionRequest*>(roh);
  // Without a hook WebKit handles every request in its own way.
  if (!plan_.berechtigung) return false;
  Anfrageentscheid e = Anfrageentscheid::standard;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(anfrage)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(anfrage);
    bool ton = webkit_user_media_permission_is_for_audio_device(m);
    bool bild = webkit_user_media_permission_is_for_video_device(m);
    // A request for both microphone and camera asks the hook once for each device and merges the
    // two answers with zusammen.
    if (ton && bild)
      e = zusammen(plan_.berechtigung(Anfrageart::mikrofon), plan_.berechtigung(Anfrageart::kamera));
    else if (ton)
      e = plan_.berechtigung(Anfrageart::mikrofon);
    else if (bild)
      e = plan_.berechtigung(Anfrageart::kamera);
    else
      e = plan_.berechtigung(Anfrageart::andere_aufnahme);
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(anfrage)) {
    e = plan_.berechtigung(Anfrageart::standort);
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(anfrage)) {
    e = plan_.berechtigung(Anfrageart::mitteilungen);
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(anfrage)) {
    e = plan_.berechtigung(Anfrageart::zeiger_sperre);
  } else {
    e = plan_.berechtigung(Anfrageart::andere);
  }
  switch (e) {
    case Anfrageentscheid::erlauben: webkit_permission_request_allow(anfrage); return true;
    case Anfrageentscheid::ablehnen: webkit_permission_request_deny(anfrage); return true;
    // standard returns false so WebKit applies its own default.
    case Anfrageentscheid::standard: return false;
  }
  return false;
}

void Fenster::bei_laden(int ereignis) {
  // A new document starts without subscriptions; the old page's ids mean nothing to it.
  if (static_cast<WebKitLoadEvent>(ereignis) != WEBKIT_LOAD_COMMITTED || !ansicht_) return;
  abos_.leeren();
  const char* uri = webkit_web_view_get_uri(ansicht_);
  // Taken from the view after commit, so it names the document that actually loaded.
  seite_ = uri ? uri : "";
}

// Without this the window would stay blank until the program is started again.
void Fenster::bei_webprozess_ende(int grund) {
  auto wie_genau = static_cast<WebKitWebProcessTerminationReason>(grund);
  // An end caused by the API is the program's own doing and is not reloaded.
  if (!ansicht_ || wie_genau == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const Rahmentexte& t = app_.texte();
  const std::string& wie =
      wie_genau == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? t.webprozess_speicher : t.webprozess_abgestuerzt;
  // absturz_ decides from the time of this death whether one more reload is within the allowed
  // count; otherwise the window is left as it is and the limit is reported.
  if (absturz_.neu_laden(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "%s%s\n", t.vorsatz.c_str(), einsetzen(t.webprozess_neu_geladen, {wie}).c_str());
    webkit_web_view_reload(ansicht_);
  } else {
    const std::string mal = std::to_string(WEBPROZESS_TODE_HOECHSTENS);
    const std::string binnen = std::to_string(WEBPROZESS_TODE_ZEITRAUM.count());
    std::fprintf(stderr, "%s%s\n", t.vorsatz.c_str(), einsetzen(t.webprozess_aufgegeben, {wie, mal, binnen}).c_str());
  }
  // Flushed so the line appears even when the program ends soon after.
  std::fflush(stderr);
}

// Hands the requested address to the plan's hook; the nullptr tells WebKit to create no view.
GtkWidget* Fenster::bei_neuer_ansicht(void* roh) {
  auto* aktion = static_cast<WebKitNavigationAction*>(roh);
  WebKitURIRequest* anfrage = webkit_navigation_action_get_request(aktion);
  const char* uri = anfrage ? webkit_uri_request_get_uri(anfrage) : nullptr;
  if (plan_.neues_fenster) plan_.neues_fenster(uri ? uri : "");
  return nullptr;
}

}  // namespace kelbo::rahmen

// The baseline of the start benchmark: a bare program of ours with one web view that serves the
// same page from the same asset table, with the same storage directories, and nothing else (no
// single instance, no bridge, no storage guard, no states). It stays open until its window is
// closed (the idle-memory baseline). With --automation, as the start benchmark has WebKitWebDriver
// start it, it hands its one view to the driver, as the automation build of Kelbo does, so that
// both are launched alike and the load time of both is read by the same script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "rahmen/kern/assets.hpp"
#include "grund/verzeichnisse.hpp"
#include "rahmen/kern/webspeicher.hpp"

namespace {

constexpr const char* AUTOMATIONSNAME = "kelbo-nackt";

void asset(WebKitURISchemeRequest* anfrage, gpointer) {
  static const auto richtlinie = kelbo::sicherheitsrichtlinie();
  const char* pfad = webkit_uri_scheme_request_get_path(anfrage);
  auto a = kelbo::asset_ausliefern(kelbo::eingebettete_assets(), richtlinie, pfad ? pfad : "/");
  if (!a) {
    GError* f = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(anfrage, f);
    g_error_free(f);
    return;
  }
  GBytes* bytes = g_bytes_new(a->inhalt.data(), a->inhalt.size());
  GInputStream* strom = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* antwort =
      webkit_uri_scheme_response_new(strom, static_cast<gint64>(a->inhalt.size()));
  webkit_uri_scheme_response_set_content_type(antwort, a->inhaltstyp.c_str());
  if (a->sicherheitsrichtlinie) {
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(kopf, "Content-Security-Policy", a->sicherheitsrichtlinie->c_str());
    webkit_uri_scheme_response_set_http_headers(antwort, kopf);
  }
  webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
  g_object_unref(antwort);
  g_object_unref(strom);
  g_bytes_unref(bytes);
}

WebKitWebView* ansicht_fuer_automation(WebKitAutomationSession*, gpointer ansicht) {
  return WEBKIT_WEB_VIEW(ansicht);
}

void automation_gestartet(WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer ansicht) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, AUTOMATIONSNAME);
  webkit_automation_session_set_application_info(sitzung, info);
  webkit_application_info_unref(info);
  g_signal_connect(sitzung, "create-web-view", G_CALLBACK(ansicht_fuer_automation), ansicht);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string(argv[i]) == "--automation";
  const auto v = kelbo::verzeichnisse_ermitteln();
  auto daten = kelbo::webspeicher_daten(v);
  auto cache = kelbo::webspeicher_cache(v);
  WebKitWebsiteDataManager* dm =
      daten && cache ? webkit_website_data_manager_new("base-data-directory", daten->c_str(), "base-cache-directory",
                                                       cache->c_str(), nullptr)
                     : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* kontext = webkit_web_context_new_with_website_data_manager(dm);
  webkit_web_context_register_uri_scheme(kontext, kelbo::ASSET_SCHEMA, &asset, nullptr, nullptr);
  WebKitSecurityManager* s = webkit_web_context_get_security_manager(kontext);
  webkit_security_manager_register_uri_scheme_as_secure(s, kelbo::ASSET_SCHEMA);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(s, kelbo::ASSET_SCHEMA);

  GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenster), 1280, 840);
  gtk_window_set_title(GTK_WINDOW(fenster), "Kelbo");
  g_signal_connect(fenster, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* ansicht = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext,
                                               "is-controlled-by-automation", automation, nullptr));
  gtk_container_add(GTK_CONTAINER(fenster), ansicht);
  if (automation) {
    webkit_web_context_set_automation_allowed(kontext, TRUE);
    g_signal_connect(kontext, "automation-started", G_CALLBACK(automation_gestartet), ansicht);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), (std::string(kelbo::ASSET_URSPRUNG) + "/app.html").c_str());
  gtk_widget_show_all(fenster);
  gtk_main();
  return 0;
}

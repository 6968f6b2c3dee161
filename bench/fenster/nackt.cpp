// The baseline of the start benchmark: a bare program of ours with one web view that serves the
// same page from the same asset table, with the same storage directories, and nothing else (no
// single instance, no bridge, no storage guard, no states). Prints the wall-clock time of the
// page's load event in milliseconds since the epoch, then exits; with the argument "bleiben" it
// stays open instead (the idle-memory baseline).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "rahmen/kern/assets.hpp"
#include "grund/verzeichnisse.hpp"
#include "rahmen/kern/webspeicher.hpp"

namespace {

bool bleiben = false;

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

constexpr const char* LADEZEIT = R"JS(
  await new Promise((da) => {
    if (document.readyState === 'complete') da(); else addEventListener('load', () => da());
  });
  return performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart;
)JS";

void gemessen(GObject* ansicht, GAsyncResult* ergebnis, gpointer) {
  GError* f = nullptr;
  JSCValue* wert = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(ansicht), ergebnis, &f);
  if (wert) {
    std::printf("LADEN %.3f\n", jsc_value_to_double(wert));
    g_object_unref(wert);
  } else {
    std::printf("FEHLER %s\n", f ? f->message : "?");
    if (f) g_error_free(f);
  }
  std::fflush(stdout);
  if (!bleiben) gtk_main_quit();
}

void geladen(WebKitWebView* ansicht, WebKitLoadEvent ereignis, gpointer) {
  if (ereignis != WEBKIT_LOAD_COMMITTED) return;
  webkit_web_view_call_async_javascript_function(ansicht, LADEZEIT, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &gemessen, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bleiben = argc > 1 && std::string(argv[1]) == "bleiben";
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
  GtkWidget* ansicht = webkit_web_view_new_with_context(kontext);
  gtk_container_add(GTK_CONTAINER(fenster), ansicht);
  g_signal_connect(ansicht, "load-changed", G_CALLBACK(geladen), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), (std::string(kelbo::ASSET_URSPRUNG) + "/app.html").c_str());
  gtk_widget_show_all(fenster);
  gtk_main();
  return 0;
}

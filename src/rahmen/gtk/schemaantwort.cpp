/*
 * Builds the finished responses for requests on the application's own URI schemes: either a bridge
 * answer with its status, content type and body, or an empty 204 reply to a CORS preflight. Both
 * put the body in a memory input stream, attach a fresh set of response headers and pass the
 * response to WebKit, which completes the request. Both take their CORS headers from one shared
 * helper.
 */
#include "rahmen/gtk/schemaantwort.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "rahmen/gtk/gbesitz.hpp"

namespace kelbo::rahmen {

namespace {

// Vary: Origin goes out with the allow-origin header, so a cache does not reuse an answer for one
// origin on a request from another.
void cors_setzen(SoupMessageHeaders* h, const std::string& ursprung) {
  if (ursprung.empty()) return;
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", ursprung.c_str());
  soup_message_headers_replace(h, "Vary", "Origin");
}

}  // namespace

void antwort_senden(WebKitURISchemeRequest* anfrage, Brueckenantwort antwort, const std::string& ursprung,
                    const char* zusatz_name, const char* zusatz_wert) {
  // The length is read before the body is moved into the GBytes, because the moved-from vector can
  // no longer be relied on for it.
  gsize laenge = antwort.koerper.size();
  GBytesBesitz b = gbytes_uebernehmen(std::move(antwort.koerper));
  GBesitz<GInputStream> strom(g_memory_input_stream_new_from_bytes(b.get()));
  GBesitz<WebKitURISchemeResponse> r(webkit_uri_scheme_response_new(strom.get(), static_cast<gint64>(laenge)));
  webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(antwort.status), nullptr);
  if (!antwort.art.empty()) webkit_uri_scheme_response_set_content_type(r.get(), antwort.art.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type is set both on the response and as a header, so it is present among the headers
  // replaced just below.
  if (!antwort.art.empty()) soup_message_headers_replace(h, "Content-Type", antwort.art.c_str());
  cors_setzen(h, ursprung);
  if (zusatz_name) soup_message_headers_replace(h, zusatz_name, zusatz_wert);
  webkit_uri_scheme_response_set_http_headers(r.get(), h);
  webkit_uri_scheme_request_finish_with_response(anfrage, r.get());
}

void vorabfrage_beantworten(WebKitURISchemeRequest* anfrage, const std::string& ursprung,
                            const std::string& erbeten) {
  // An empty GBytes gives a stream whose length matches the size of 0 declared on the next lines.
  GBytesBesitz b(g_bytes_new(nullptr, 0));
  GBesitz<GInputStream> strom(g_memory_input_stream_new_from_bytes(b.get()));
  GBesitz<WebKitURISchemeResponse> r(webkit_uri_scheme_response_new(strom.get(), 0));
  webkit_uri_scheme_response_set_status(r.get(), 204, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  cors_setzen(h, ursprung);
  soup_message_headers_replace(h, "Access-Control-Allow-Methods", "POST");
  if (!erbeten.empty()) soup_message_headers_replace(h, "Access-Control-Allow-Headers", erbeten.c_str());
  soup_message_headers_replace(h, "Access-Control-Max-Age", "600");
  webkit_uri_scheme_response_set_http_headers(r.get(), h);
  webkit_uri_scheme_request_finish_with_response(anfrage, r.get());
}

}  // namespace kelbo::rahmen

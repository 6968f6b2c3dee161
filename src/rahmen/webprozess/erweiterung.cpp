// Runs inside the web process. Gives the asset origin's main frame `window.KelboDirekt.invoke`
// for `ordner_lesen` and `ordner_schreiben`: the native half answers with an open file, the bytes
// move between that file and an ArrayBuffer here, and never through the bridge's scheme.
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The only origin whose main frame gets the bridge; `eigener_ursprung` compares page addresses
// against it exactly.
constexpr const char* URSPRUNG = "kelbo://localhost";
// Name of the first message to the UI process; its answer carries the refusal or the open file and
// the call's number.
constexpr const char* NACHRICHT_START = "kelbo-direkt";
// Name of the second message, sent once the bytes have moved; it carries the call's number and an
// errno value, 0 on success.
constexpr const char* NACHRICHT_ENDE = "kelbo-direkt-ende";

// Set once in `webkit_web_extension_initialize`; `seite_von` resolves a stored page id through it,
// so a call whose page has gone finds nothing.
WebKitWebExtension* erweiterung = nullptr;

bool eigener_ursprung(const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  std::string o = URSPRUNG;
  return u == o || u.rfind(o + "/", 0) == 0;
}

// One pending call, created by `aufruf` and owned across both messages; whichever callback ends it
// deletes it, and the destructor drops the four JS references it holds.
struct Vorgang {
  guint64 seite = 0;
  bool schreiben = false;
  JSCContext* kontext = nullptr;
  // After a successful read, `lesen` replaces the factory with the filled buffer, so `bei_ende`
  // resolves with this field.
  JSCValue* daten = nullptr;  // the page's bytes (writing) or the buffer factory (reading)
  JSCValue* erfuellen = nullptr;
  JSCValue* ablehnen = nullptr;
  // Issued by the UI process in the first answer; zero until then.
  guint64 nummer = 0;
  ~Vorgang() {
    for (gpointer p : {static_cast<gpointer>(daten), static_cast<gpointer>(erfuellen), static_cast<gpointer>(ablehnen),
                       static_cast<gpointer>(kontext)})
      if (p) g_object_unref(p);
  }
};

// Calls a JS function with exactly one argument and discards its return value.
void rufen(JSCValue* funktion, JSCValue* wert) {
  JSCValue* r = jsc_value_function_call(funktion, JSC_TYPE_VALUE, wert, G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void mit_text(Vorgang* v, JSCValue* funktion, const char* text) {
  JSCValue* t = jsc_value_new_string(v->kontext, text);
  rufen(funktion, t);
  g_object_unref(t);
}

// Text that is not valid JSON reaches the page as null rather than leaving the promise open.
void mit_json(Vorgang* v, JSCValue* funktion, const char* json) {
  JSCValue* w = jsc_value_new_from_json(v->kontext, json);
  if (!w) w = jsc_value_new_null(v->kontext);
  rufen(funktion, w);
  g_object_unref(w);
}

// Looks the page up by id on every use instead of holding it, so a page closed meanwhile yields
// null.
WebKitWebPage* seite_von(Vorgang* v) { return webkit_web_extension_get_page(erweiterung, v->seite); }

// The answer of the second message: the command's own answer (JSON) or its refusal text.
void bei_ende(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  // Ownership of the call passes here; every branch below ends with `delete v`.
  auto* v = static_cast<Vorgang*>(daten);
  GError* f = nullptr;
  WebKitUserMessage* antwort = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(quelle), ergebnis, &f);
  gboolean ok = FALSE;
  const char* text = nullptr;
  GVariant* p = antwort ? webkit_user_message_get_parameters(antwort) : nullptr;
  // Only a "(bs)" payload is read; any other shape leaves ok false and text null, which falls to
  // the refusal branch.
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(bs)"))) g_variant_get(p, "(b&s)", &ok, &text);
  // Chooses how the promise settles: no answer rejects with the transport error; a successful read
  // resolves with the buffer; a successful write resolves with the command's JSON; a refusal
  // rejects with its text.
  if (!antwort)
    mit_text(v, v->ablehnen, f ? f->message : "Aufruf endete ohne Antwort");
  else if (!v->schreiben && ok)
    rufen(v->erfuellen, v->daten);
  else if (ok)
    mit_json(v, v->erfuellen, text);
  else
    mit_text(v, v->ablehnen, text ? text : "Aufruf endete ohne Antwort");
  if (f) g_error_free(f);
  if (antwort) g_object_unref(antwort);
  delete v;
}

// Sends the end message whatever the outcome; when the page is already gone the call is dropped
// without settling the promise.
void ende_melden(Vorgang* v, int fehler) {
  WebKitWebPage* seite = seite_von(v);
  if (!seite) {
    delete v;
    return;
  }
  // Carries the number from the first answer and the result code: 0 on success, an errno from the
  // transfer, or EBADF when no file arrived.
  GVariant* p = g_variant_new("(ti)", v->nummer, fehler);
  webkit_web_page_send_message_to_view(seite, webkit_user_message_new(NACHRICHT_ENDE, p), nullptr, &bei_ende, v);
}

// Reads to the end into ArrayBuffers made by the engine itself; `daten` ends up the result.
int lesen(Vorgang* v, int fd) {
  struct stat st;
  // The file's size sizes the first buffer; a failed `fstat` or a size of 0 starts from an empty
  // buffer.
  gsize groesse = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<gsize>(st.st_size) : 0;
  JSCValue* fabrik = v->daten;
  // The buffer comes from the page's factory, so the engine allocates it and the bytes are written
  // straight into its storage.
  JSCValue* puffer = jsc_value_function_call(fabrik, G_TYPE_UINT64, static_cast<guint64>(groesse), G_TYPE_NONE);
  gsize gelesen = 0;
  for (;;) {
    gsize platz = 0;
    auto* ziel = static_cast<guint8*>(puffer ? jsc_value_array_buffer_get_data(puffer, &platz) : nullptr);
    // Each pass fetches the data pointer again and checks that the buffer really is an ArrayBuffer
    // of the requested length; otherwise the read ends with ENOMEM.
    if (!puffer || !jsc_value_is_array_buffer(puffer) || platz != groesse) {
      if (puffer) g_object_unref(puffer);
      return ENOMEM;
    }
    if (gelesen == groesse) {
      // The file may have grown since its size was taken: one probe byte decides.
      guint8 probe;
      ssize_t n = ::read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        g_object_unref(puffer);
        return errno;
      }
      if (n == 0) break;
      // Growth rule: below 64 KiB jump to 65536, otherwise double. For example, a stat size of 10
      // bytes for a file that has grown to 12: after 10 bytes the probe returns a byte, a
      // 65536-byte buffer receives the 10 bytes and the probe, reading continues, and the slice
      // below trims the result to 12.
      gsize neu_groesse = groesse < 65536 ? 65536 : groesse * 2;
      JSCValue* neu = jsc_value_function_call(fabrik, G_TYPE_UINT64, static_cast<guint64>(neu_groesse), G_TYPE_NONE);
      gsize neu_platz = 0;
      auto* neu_ziel = static_cast<guint8*>(neu ? jsc_value_array_buffer_get_data(neu, &neu_platz) : nullptr);
      if (!neu_ziel || neu_platz != neu_groesse) {
        if (neu) g_object_unref(neu);
        g_object_unref(puffer);
        return ENOMEM;
      }
      // The old buffer's bytes are copied over before the probe byte is stored at index `gelesen`,
      // keeping order.
      if (gelesen) std::memcpy(neu_ziel, ziel, gelesen);
      neu_ziel[gelesen++] = probe;
      g_object_unref(puffer);
      puffer = neu;
      groesse = neu_groesse;
      continue;
    }
    // Reads straight into the engine's buffer, from the current offset up to its end; a short read
    // just loops.
    ssize_t n = ::read(fd, ziel + gelesen, groesse - gelesen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      g_object_unref(puffer);
      return errno;
    }
    if (n == 0) break;
    gelesen += static_cast<gsize>(n);
  }
  // Also reached after growing, since the doubled buffer is rarely filled exactly.
  if (gelesen != groesse) {
    // Shorter than its size said: hand over exactly what was read.
    JSCValue* teil = jsc_value_object_invoke_method(puffer, "slice", G_TYPE_UINT64, guint64{0}, G_TYPE_UINT64,
                                                    static_cast<guint64>(gelesen), G_TYPE_NONE);
    g_object_unref(puffer);
    puffer = teil;
  }
  // Drops the factory reference; from here `daten` holds the result that `bei_ende` hands to
  // resolve.
  g_object_unref(v->daten);
  v->daten = puffer;
  return 0;
}

// Writes all of the page's bytes, retrying partial writes and EINTR; any other error stops and is
// returned as the call's result.
int schreiben(Vorgang* v, int fd) {
  gsize laenge = 0;
  auto* quelle = static_cast<const guint8*>(jsc_value_typed_array_get_data(v->daten, &laenge));
  while (laenge > 0) {
    ssize_t n = ::write(fd, quelle, laenge);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    quelle += n;
    laenge -= static_cast<gsize>(n);
  }
  return 0;
}

// The answer of the first message: a refusal text, or the file with the call's number.
void bei_start(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  // Ownership of the call passes here; it ends either in `delete v` or is handed on to
  // `ende_melden`.
  auto* v = static_cast<Vorgang*>(daten);
  GError* f = nullptr;
  WebKitUserMessage* antwort = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(quelle), ergebnis, &f);
  GVariant* p = antwort ? webkit_user_message_get_parameters(antwort) : nullptr;
  GUnixFDList* liste = antwort ? webkit_user_message_get_fd_list(antwort) : nullptr;
  gboolean ok = FALSE;
  const char* text = nullptr;
  guint64 nummer = 0;
  // A "(bst)" payload gives the ok flag, the refusal text and the call's number; any other shape
  // counts as a refusal.
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(bst)"))) g_variant_get(p, "(b&st)", &ok, &text, &nummer);
  // Exactly one descriptor must arrive. `g_unix_fd_list_get` returns a duplicate that this code
  // owns and closes below.
  int fd = ok && liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr) : -1;
  if (!ok || fd < 0) {
    // Prefers a non-empty refusal text, then the transport error, then the fixed message.
    mit_text(v, v->ablehnen, text && *text ? text : (f ? f->message : "Aufruf endete ohne Antwort"));
    if (f) g_error_free(f);
    if (antwort) g_object_unref(antwort);
    // The UI process said ok but no single file came with it; the number is known, so the end
    // message still goes out, with EBADF.
    if (ok) {
      v->nummer = nummer;
      ende_melden(v, EBADF);
    } else {
      delete v;
    }
    return;
  }
  v->nummer = nummer;
  g_object_unref(antwort);
  // The transfer runs here, before the end message, so the UI side sees the result code only after
  // every byte has moved.
  int fehler = v->schreiben ? schreiben(v, fd) : lesen(v, fd);
  ::close(fd);
  ende_melden(v, fehler);
}

// invoke(name, raw, body, headers, factory, resolve, reject), called by the frozen wrapper below.
void aufruf(GPtrArray* args, gpointer daten) {
  // The page id was packed into the function's user data in `fenster_bereit`.
  auto seite_id = static_cast<guint64>(GPOINTER_TO_SIZE(daten));
  // Any argument count other than seven returns at once without touching resolve or reject.
  if (args->len != 7) return;
  auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  auto* v = new Vorgang;
  v->seite = seite_id;
  // The call keeps the context alive, because the JS strings and null built later in the callbacks
  // need it.
  v->kontext = JSC_CONTEXT(g_object_ref(jsc_value_get_context(arg(0))));
  v->erfuellen = JSC_VALUE(g_object_ref(arg(5)));
  v->ablehnen = JSC_VALUE(g_object_ref(arg(6)));
  char* name = jsc_value_to_string(arg(0));
  bool roh = jsc_value_to_boolean(arg(1));
  // Raw bodies send an empty text; their bytes stay in the page as `v->daten` and never enter the
  // message.
  char* koerper = roh ? g_strdup("") : jsc_value_to_string(arg(2));
  char* kopf = jsc_value_to_string(arg(3));
  // Any name other than "ordner_schreiben" is handled as a read.
  v->schreiben = std::strcmp(name, "ordner_schreiben") == 0;
  // For a write this keeps the page's Uint8Array (argument 2); for anything else it keeps the
  // buffer factory (argument 4).
  v->daten = JSC_VALUE(g_object_ref(v->schreiben ? arg(2) : arg(4)));
  WebKitWebPage* seite = seite_von(v);
  if (!seite) {
    mit_text(v, v->ablehnen, "Aufruf endete ohne Antwort");
    delete v;
  } else {
    // `g_variant_new` copies the strings, so they can be freed right after the send.
    GVariant* p = g_variant_new("(sbss)", name, roh, koerper, kopf);
    webkit_web_page_send_message_to_view(seite, webkit_user_message_new(NACHRICHT_START, p), nullptr, &bei_start, v);
  }
  g_free(name);
  g_free(koerper);
  g_free(kopf);
}

// The script evaluates to a function that takes the native `roh`. It captures ArrayBuffer and
// Uint8Array once, copies raw bodies into a fresh Uint8Array so later changes by the page do not
// reach the transfer, lowercases header names, and defines `KelboDirekt` as a frozen,
// non-writable, non-configurable property.
constexpr const char* HUELLE = R"JS((function (roh) {
  'use strict';
  const AB = ArrayBuffer;
  const U8 = Uint8Array;
  const neu = (n) => new AB(n);
  function invoke(name, body, optionen) {
    const kopf = {};
    const extra = optionen && optionen.headers;
    if (extra) {
      const paare = extra instanceof Headers ? Array.from(extra.entries()) : Object.entries(extra);
      for (const [n, w] of paare) kopf[String(n).toLowerCase()] = String(w);
    }
    let istRoh = false;
    let inhalt;
    if (body instanceof AB) { istRoh = true; inhalt = new U8(body.slice(0)); }
    else if (AB.isView(body)) { istRoh = true; inhalt = new U8(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)); }
    else inhalt = JSON.stringify(body === undefined ? {} : body);
    return new Promise((ok, nein) => roh(String(name), istRoh, inhalt, JSON.stringify(kopf), neu, ok, nein));
  }
  Object.defineProperty(window, 'KelboDirekt', { value: Object.freeze({ invoke }), enumerable: true });
}))JS";

void fenster_bereit(WebKitScriptWorld* welt, WebKitWebPage* seite, WebKitFrame* rahmen, gpointer) {
  // The signal fires for every frame and every navigation; only a main frame on the asset origin
  // is given the function.
  if (!webkit_frame_is_main_frame(rahmen) || !eigener_ursprung(webkit_frame_get_uri(rahmen))) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(rahmen, welt);
  JSCValue* huelle = jsc_context_evaluate(ctx, HUELLE, -1);
  // The page id travels as user data, so `aufruf` can find the page again when the call arrives.
  JSCValue* roh = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(&aufruf),
                                                  GSIZE_TO_POINTER(webkit_web_page_get_id(seite)), nullptr, G_TYPE_NONE);
  // The wrapper is called only if evaluation produced a function; otherwise the window gets no
  // `KelboDirekt`.
  if (huelle && jsc_value_is_function(huelle)) {
    JSCValue* r = jsc_value_function_call(huelle, JSC_TYPE_VALUE, roh, G_TYPE_NONE);
    if (r) g_object_unref(r);
  }
  g_object_unref(roh);
  if (huelle) g_object_unref(huelle);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* e) {
  erweiterung = e;
  // Connected on the default script world, the same world `fenster_bereit` takes its JS context
  // from.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(fenster_bereit), nullptr);
}

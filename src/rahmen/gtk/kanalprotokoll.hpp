#pragma once
// What the web-process extension and the program say on a page's channel: the one definition
// both processes include. The channel (kanal.hpp) carries each message whole: its kind, a number
// that pairs a call with its answer, a GVariant of the kind's type and up to four descriptors.
// GLib only: the extension uses it too.
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelbo::rahmen {

// A call and the end of a hand-over go from the extension to the program, answers back; the
// number pairs them. An event for the page's listeners goes to the extension in the same order
// as the answers around it.
enum class Kanalart : std::uint32_t { aufruf = 1, ende = 2, antwort = 3, ereignis = 4 };

namespace protokoll {

// The user message by which the extension hands the program its end of a socket pair; the reply,
// a boolean, says whether the program took it. A view has one live channel, the newest.
inline constexpr const char* KANAL_NACHRICHT = "kelbo-kanal";
// The extension's module, and its start data: the invoke key, and whether the page may send
// calls with a key of its own choosing (test builds only).
inline constexpr const char* ERWEITERUNG = "libkelbo-direkt.so";
inline constexpr const char* START_TYP = "(sb)";
// A call's refusal when it ends without an answer, on the channel or the scheme.
inline constexpr const char* OHNE_ANTWORT = "Aufruf endete ohne Antwort";

// A call: the command's path ("/" and its name, percent-encoded), the page's own headers, the
// body as JSON text, the invoke key (none when a test build's page sends none), and whether the
// body is raw bytes instead, with their number. Raw bytes never ride in the message: they come
// beside it as two descriptors, a snapshot sealed against shrinking and a socket that counts how
// far it is filled.
inline constexpr const char* AUFRUF_TYP = "(sa(ss)aymsbt)";
// An answer: status, content type, body, and the number of a file handed over for reading (0 for
// none), whose descriptor comes beside it. A body of the JSON content type is JSON text.
inline constexpr const char* ANTWORT_TYP = "(usayt)";
inline constexpr const char* JSON_ART = "application/json";
// The end of a hand-over: its number and the errno of the reading, 0 when it went well.
inline constexpr const char* ENDE_TYP = "(ti)";
// An event: the script that runs the page's listeners.
inline constexpr const char* EREIGNIS_TYP = "(s)";

struct Aufrufdaten {
  std::string pfad;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  std::string json;
  std::optional<std::string> schluessel;
  bool roh = false;
  std::uint64_t beigelegt = 0;  // raw bytes beside the call
};

inline GVariant* aufruf_bauen(const Aufrufdaten& d) {
  GVariantBuilder kopf;
  g_variant_builder_init(&kopf, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, wert] : d.kopfzeilen) g_variant_builder_add(&kopf, "(ss)", name.c_str(), wert.c_str());
  GVariant* json = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, d.json.data(), d.json.size(), 1);
  return g_variant_new("(s@a(ss)@aymsbt)", d.pfad.c_str(), g_variant_builder_end(&kopf), json,
                       d.schluessel ? d.schluessel->c_str() : nullptr, d.roh ? TRUE : FALSE,
                       static_cast<guint64>(d.beigelegt));
}

// False for a value of another type; its bytes are not trusted, but GVariant reads them safely.
inline bool aufruf_lesen(GVariant* w, Aufrufdaten& d) {
  if (!w || !g_variant_is_of_type(w, G_VARIANT_TYPE(AUFRUF_TYP))) return false;
  const char* pfad = nullptr;
  GVariantIter* kopf = nullptr;
  GVariant* json = nullptr;
  const char* schluessel = nullptr;
  gboolean roh = FALSE;
  guint64 beigelegt = 0;
  g_variant_get(w, "(&sa(ss)@aym&sbt)", &pfad, &kopf, &json, &schluessel, &roh, &beigelegt);
  d.pfad = pfad;
  const char *name = nullptr, *wert = nullptr;
  while (g_variant_iter_next(kopf, "(&s&s)", &name, &wert)) d.kopfzeilen.emplace_back(name, wert);
  g_variant_iter_free(kopf);
  gsize n = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(json, &n, 1));
  if (n) d.json.assign(bytes, n);
  g_variant_unref(json);
  if (schluessel) d.schluessel = schluessel;
  d.roh = roh;
  d.beigelegt = beigelegt;
  return true;
}

}  // namespace protokoll
}  // namespace kelbo::rahmen

#pragma once
// What the web-process extension and the program say on a page's channel: the one definition
// both processes include. The channel (kanal.hpp) carries each message whole: its kind, a number
// that pairs a call with its answer, a GVariant of the kind's type and up to four descriptors.
// GLib only: the extension uses it too.
#include <glib.h>

#include <cstddef>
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

// Every message on the socket begins so; the type string follows, then the body from a multiple
// of 8 on (GVariant serialises only into memory aligned for the type), unless it is in a memfd.
struct Kopf {
  std::uint32_t art;
  std::uint32_t merkmale;
  std::uint64_t nummer;
  std::uint64_t laenge;
  std::uint32_t typlaenge;
  std::uint32_t frei;
};
static_assert(sizeof(Kopf) == 32);
inline constexpr std::uint32_t IM_MEMFD = 1;  // merkmale: the body is the last descriptor
inline constexpr std::size_t TYP_HOECHSTENS = 256;
// Bodies up to this size travel in the socket message itself; larger ones in a sealed memfd.
inline constexpr std::size_t IM_SOCKET = 128 << 10;
inline constexpr std::size_t FDS_HOECHSTENS = 4;
// The largest socket message: header, type, padding and a body in it.
inline constexpr std::size_t NACHRICHT_HOECHSTENS = sizeof(Kopf) + TYP_HOECHSTENS + 8 + IM_SOCKET;

constexpr std::size_t koerper_ab(std::size_t typlaenge) { return (sizeof(Kopf) + typlaenge + 7) / 8 * 8; }

// The user message by which the extension hands the program its end of a socket pair, the one
// descriptor beside an empty tuple; the reply, a boolean, says whether the program took it. A
// view has one live channel, the newest.
inline constexpr const char* KANAL_NACHRICHT = "kelbo-kanal";
inline constexpr const char* KANAL_TYP = "()";
inline GVariant* kanal_bauen() { return g_variant_new(KANAL_TYP); }
inline GVariant* zusage_bauen(bool genommen) { return g_variant_new_boolean(genommen ? TRUE : FALSE); }
// False for a refusal, and for a reply of another type.
inline bool zusage_lesen(GVariant* w) {
  return w && g_variant_is_of_type(w, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(w);
}
// The extension's module.
inline constexpr const char* ERWEITERUNG = "libkelbo-direkt.so";

// The extension's start data: the invoke key; whether the page may send calls with a key of its
// own choosing (test builds only); the origin whose main frames get the call; the header of the
// key, which the page may not set itself; and the refusal of a call that ended without an answer.
inline constexpr const char* START_TYP = "(sbsss)";

struct Startdaten {
  std::string schluessel;
  bool frei = false;
  std::string ursprung;
  std::string schluessel_kopf;
  std::string ohne_antwort;
};

inline GVariant* start_bauen(const Startdaten& d) {
  return g_variant_new(START_TYP, d.schluessel.c_str(), d.frei ? TRUE : FALSE, d.ursprung.c_str(),
                       d.schluessel_kopf.c_str(), d.ohne_antwort.c_str());
}

inline bool start_lesen(GVariant* w, Startdaten& d) {
  if (!w || !g_variant_is_of_type(w, G_VARIANT_TYPE(START_TYP))) return false;
  const char *schluessel = nullptr, *ursprung = nullptr, *kopf = nullptr, *ohne_antwort = nullptr;
  gboolean frei = FALSE;
  g_variant_get(w, "(&sb&s&s&s)", &schluessel, &frei, &ursprung, &kopf, &ohne_antwort);
  d.schluessel = schluessel;
  d.frei = frei;
  d.ursprung = ursprung;
  d.schluessel_kopf = kopf;
  d.ohne_antwort = ohne_antwort;
  return true;
}

// A call: the command's path ("/" and its name, percent-encoded), the page's own headers, the
// body as JSON text, the invoke key (none when a test build's page sends none), and whether the
// body is raw bytes instead, with their number. Raw bytes never ride in the message: they come
// beside it as two descriptors, a snapshot sealed against shrinking and a socket that counts how
// far it is filled.
inline constexpr const char* AUFRUF_TYP = "(sa(ss)aymsbt)";
// The largest body of one call the program reads: every command's arguments fit many times over,
// and the bytes of a file travel beside the call. Bytes beside a call that the command takes
// into memory are bounded too; those of a file to write go to the disk.
inline constexpr std::uint64_t AUFRUF_HOECHSTENS = 16 << 20;
inline constexpr std::uint64_t BEIGELEGT_HOECHSTENS = std::uint64_t{2} << 30;
// An answer: status, whether the body is JSON text (else raw bytes, or the text of a refusal),
// the body, and the number of a file handed over for reading (0 for none), whose descriptor comes
// beside it.
inline constexpr const char* ANTWORT_TYP = "(ubayt)";
struct Antwortdaten {
  std::uint32_t status = 0;
  bool json = false;
  const char* daten = nullptr;  // the body, pointing into the message
  std::size_t laenge = 0;
  std::uint64_t gabe = 0;
};

// Takes the body (a floating one sinks).
inline GVariant* antwort_bauen(std::uint32_t status, bool json, GVariant* koerper, std::uint64_t gabe) {
  return g_variant_new("(ub@ayt)", static_cast<guint32>(status), json ? TRUE : FALSE, koerper,
                       static_cast<guint64>(gabe));
}

// False for a value of another type; `d.daten` lives as long as `w`.
inline bool antwort_lesen(GVariant* w, Antwortdaten& d) {
  if (!w || !g_variant_is_of_type(w, G_VARIANT_TYPE(ANTWORT_TYP))) return false;
  guint32 status = 0;
  gboolean json = FALSE;
  GVariant* koerper = nullptr;
  guint64 gabe = 0;
  g_variant_get(w, "(ub@ayt)", &status, &json, &koerper, &gabe);
  gsize n = 0;
  d.daten = static_cast<const char*>(g_variant_get_fixed_array(koerper, &n, 1));
  g_variant_unref(koerper);  // `w` keeps the bytes
  d.laenge = n;
  d.status = status;
  d.json = json;
  d.gabe = gabe;
  return true;
}

// The end of a hand-over: its number and the errno of the reading, 0 when it went well.
inline constexpr const char* ENDE_TYP = "(ti)";
inline GVariant* ende_bauen(std::uint64_t nummer, int fehler) {
  return g_variant_new(ENDE_TYP, static_cast<guint64>(nummer), static_cast<gint32>(fehler));
}
// False for a value of another type.
inline bool ende_lesen(GVariant* w, std::uint64_t& nummer, int& fehler) {
  if (!w || !g_variant_is_of_type(w, G_VARIANT_TYPE(ENDE_TYP))) return false;
  guint64 n = 0;
  gint32 f = 0;
  g_variant_get(w, ENDE_TYP, &n, &f);
  nummer = n;
  fehler = f;
  return true;
}

// An event: the script that runs the page's listeners.
inline constexpr const char* EREIGNIS_TYP = "(s)";
inline GVariant* ereignis_bauen(const std::string& skript) { return g_variant_new(EREIGNIS_TYP, skript.c_str()); }
// The script, living as long as `w`; nullptr for a value of another type.
inline const char* ereignis_lesen(GVariant* w) {
  if (!w || !g_variant_is_of_type(w, G_VARIANT_TYPE(EREIGNIS_TYP))) return nullptr;
  const char* skript = nullptr;
  g_variant_get(w, "(&s)", &skript);
  return skript;
}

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

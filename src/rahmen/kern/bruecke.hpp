#pragma once
// The command bridge's wire form, free of the display layer: a page call arrives as a POST to
// ipc://localhost/<command> with the invoke key in a request header, or with typed fields on the
// extension's channel, and both are read by one core; its answer leaves as status, content type
// and body. The bridge script in the page is the other end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo::rahmen {

inline constexpr const char* BRUECKE_SCHEMA = "ipc";
inline constexpr const char* SCHLUESSEL_KOPF = "x-rahmen-schluessel";
inline constexpr const char* JSON_ART = "application/json";
inline constexpr const char* BYTES_ART = "application/octet-stream";

// A call as the page made it, whichever way it came: the command's path ("/" and its name, still
// percent-encoded), the page's own headers, the body as JSON text or raw bytes, and the invoke
// key it carried, if any.
struct Seitenaufruf {
  std::string pfad;
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  bool roh = false;
  Bytes koerper;
  std::optional<std::string> schluessel;
};

// The scheme's form of a call: an HTTP request whose key and kind of body are headers of the
// bridge's own beside the page's.
struct Brueckenanfrage {
  std::string methode;
  std::string pfad;  // the URI's path, still percent-encoded: "/ordner_lesen"
  std::vector<std::pair<std::string, std::string>> kopfzeilen;
  Bytes koerper;
};

enum class Ablehnung : std::uint8_t {
  keine,
  methode,    // not a POST
  schluessel, // no or another invoke key: reaches neither admission nor dispatch
  anfrage,    // unreadable name or JSON body
};

struct Gelesen {
  Ablehnung ablehnung = Ablehnung::keine;
  std::string text;  // the refusal text when ablehnung is set
  Aufruf aufruf;
};

// Checks the key first, then reads the name and a JSON body; raw bytes stay raw, byte for byte.
// The key counts only in its own field: a page's header of its name is refused like a wrong key,
// so that it never reaches a command.
Gelesen seitenaufruf_lesen(Seitenaufruf aufruf, std::string_view schluessel);

// As seitenaufruf_lesen, after the method (POST only) and the bridge's own headers: the key, of
// which a second one is refused, and the kind of body, JSON only for exactly the bridge script's
// JSON content type. Neither of the two reaches the command among the page's headers.
Gelesen anfrage_lesen(Brueckenanfrage anfrage, std::string_view schluessel);

// The body of a request that is still arriving; called at most once.
using Koerperleser = std::function<Ergebnis<Bytes>()>;

// As anfrage_lesen for a request whose body is not read yet: method and key are checked on the
// headers alone, so the body of a refused request is never read. A body that cannot be read whole
// is refused rather than handed on cut short.
Gelesen anfrage_annehmen(Brueckenanfrage kopf, std::string_view schluessel, const Koerperleser& koerper);

struct Brueckenantwort {
  int status = 200;
  std::string art;
  Bytes koerper;
};

// JSON answers as JSON text, raw bytes as they are, a refusal as status 400 with the text as a
// JSON string.
Brueckenantwort antwort_bauen(Ergebnis<Antwort> ergebnis);
Brueckenantwort ablehnung_bauen(int status, const std::string& text);

}  // namespace kelbo::rahmen

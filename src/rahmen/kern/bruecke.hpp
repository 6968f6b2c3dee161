#pragma once
// The command bridge's wire form, free of the display layer: a page call arrives as a POST to
// ipc://localhost/<command> with the invoke key in a request header, and its answer leaves as
// status, content type and body. The bridge script in the page is the other end.
#include <cstdint>
#include <functional>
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

// Checks the key first, then reads name, headers (without the key) and body. A body sent with
// exactly the bridge script's JSON content type is parsed; any other body stays raw bytes, byte
// for byte.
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

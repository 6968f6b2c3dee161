/*
 * Reads a page call into an Aufruf and builds the bridge's answers. The scheme's path runs
 * anfrage_lesen or anfrage_annehmen through kopf_lesen, which sorts the bridge's own headers out
 * of the page's, and then into seitenaufruf_lesen, which also serves the extension's channel
 * directly; there the key is checked before the name and body are decoded. Every refusal leaves as
 * a Gelesen with ablehnung set and an empty aufruf, and antwort_bauen and ablehnung_bauen turn
 * results into status, content type and bytes.
 */
#include "rahmen/kern/bruecke.hpp"

#include "grund/ascii.hpp"
#include "grund/prozent.hpp"

namespace kelbo::rahmen {

namespace {

// Compares in time independent of where the texts differ.
bool schluessel_gleich(std::string_view a, std::string_view b) {
  // Only a length difference ends the comparison early; for equal lengths every byte is XORed into
  // one accumulator, so the loop takes the same time whether the first or the last character
  // differs.
  if (a.size() != b.size()) return false;
  unsigned char unterschied = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    unterschied |= static_cast<unsigned char>(a[i] ^ b[i]);
  return unterschied == 0;
}

Bytes als_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Gelesen abgelehnt(Ablehnung a, std::string text) {
  Gelesen g;
  g.ablehnung = a;
  g.text = std::move(text);
  return g;
}

constexpr const char* SCHLUESSEL_FALSCH = "Invalid invoke key";

// A header named like the key among the page's own is a key the page chose: refused as a second
// key is on the scheme.
Gelesen schluessel_pruefen(const Seitenaufruf& aufruf, std::string_view schluessel) {
  // This runs before the key field is compared, so a page header named like the key is refused
  // even when the field holds the right key; the name comparison ignores case, as kopf_lesen's
  // does.
  for (const auto& kopf : aufruf.kopfzeilen)
    if (gleich_ohne_fall(kopf.first, SCHLUESSEL_KOPF)) return abgelehnt(Ablehnung::schluessel, SCHLUESSEL_FALSCH);
  if (!aufruf.schluessel || !schluessel_gleich(*aufruf.schluessel, schluessel))
    return abgelehnt(Ablehnung::schluessel, SCHLUESSEL_FALSCH);
  return {};
}

// Method, key and kind of body, from the headers alone; the body stays where it is.
Gelesen kopf_lesen(Brueckenanfrage& anfrage, Seitenaufruf& aufruf) {
  if (anfrage.methode != "POST") return abgelehnt(Ablehnung::methode, "Only POST requests reach the bridge");
  aufruf.pfad = std::move(anfrage.pfad);
  std::string inhaltsart;
  for (auto& [name, wert] : anfrage.kopfzeilen) {
    if (gleich_ohne_fall(name, SCHLUESSEL_KOPF)) {
      // A second key header is refused outright rather than letting the later one overwrite the
      // first.
      if (aufruf.schluessel) return abgelehnt(Ablehnung::schluessel, SCHLUESSEL_FALSCH);
      aufruf.schluessel = std::move(wert);
    } else if (gleich_ohne_fall(name, "content-type")) {
      inhaltsart = std::move(wert);
    } else {
      aufruf.kopfzeilen.emplace_back(std::move(name), std::move(wert));
    }
  }
  // Only the bridge script's own type: "application/json;" or "; charset=..." from a caller
  // would otherwise turn bytes into JSON.
  aufruf.roh = inhaltsart != JSON_ART;
  return {};
}

}  // namespace

Gelesen seitenaufruf_lesen(Seitenaufruf aufruf, std::string_view schluessel) {
  if (Gelesen g = schluessel_pruefen(aufruf, schluessel); g.ablehnung != Ablehnung::keine) return g;
  Gelesen g;
  std::string_view pfad = aufruf.pfad;
  // The path must begin with '/': "/ordner_lesen" yields "ordner_lesen", while "" and
  // "ordner_lesen" are refused; "/" is refused after decoding because the name is empty.
  if (pfad.empty() || pfad.front() != '/') return abgelehnt(Ablehnung::anfrage, "Invalid command path");
  pfad.remove_prefix(1);
  auto befehl = prozent_streng_dekodieren(pfad);
  if (!befehl || befehl->empty()) return abgelehnt(Ablehnung::anfrage, "Invalid command path");
  g.aufruf.befehl = std::move(*befehl);

  if (aufruf.roh) {
    g.aufruf.koerper = std::move(aufruf.koerper);
  } else if (aufruf.koerper.empty()) {
    // An empty JSON body becomes an empty object, so a command called without arguments still
    // receives an object.
    g.aufruf.koerper = Json::object();
  } else {
    const auto& k = aufruf.koerper;
    // The bytes are viewed as characters in place; koerper_lesen gets the command name and the
    // refusal text, and its error text becomes the refusal.
    auto j = koerper_lesen(g.aufruf.befehl, std::string_view(reinterpret_cast<const char*>(k.data()), k.size()),
                           "Invalid JSON body");
    if (!j) return abgelehnt(Ablehnung::anfrage, j.fehler());
    g.aufruf.koerper = std::move(*j);
  }
  g.aufruf.kopfzeilen = std::move(aufruf.kopfzeilen);
  return g;
}

Gelesen anfrage_lesen(Brueckenanfrage anfrage, std::string_view schluessel) {
  Seitenaufruf aufruf;
  // kopf_lesen takes the request by reference and moves its path and headers out, so only the body
  // is left to move here.
  if (Gelesen g = kopf_lesen(anfrage, aufruf); g.ablehnung != Ablehnung::keine) return g;
  aufruf.koerper = std::move(anfrage.koerper);
  return seitenaufruf_lesen(std::move(aufruf), schluessel);
}

Gelesen anfrage_annehmen(Brueckenanfrage kopf, std::string_view schluessel, const Koerperleser& koerper) {
  Seitenaufruf aufruf;
  if (Gelesen g = kopf_lesen(kopf, aufruf); g.ablehnung != Ablehnung::keine) return g;
  // The key is checked here on the headers alone so that koerper is never called for a refused
  // request; seitenaufruf_lesen checks it again, which passes the same way.
  if (Gelesen g = schluessel_pruefen(aufruf, schluessel); g.ablehnung != Ablehnung::keine) return g;
  auto gelesen = koerper();
  // A body that could not be read becomes a request refusal with the reader's own text.
  if (!gelesen) return abgelehnt(Ablehnung::anfrage, gelesen.fehler());
  aufruf.koerper = std::move(*gelesen);
  return seitenaufruf_lesen(std::move(aufruf), schluessel);
}

Brueckenantwort antwort_bauen(Ergebnis<Antwort> ergebnis) {
  // Any command error leaves as status 400 with its text as a JSON string.
  if (!ergebnis) return ablehnung_bauen(400, ergebnis.fehler());
  Brueckenantwort a;
  if (auto* j = std::get_if<Json>(&*ergebnis)) {
    a.art = JSON_ART;
    // Compact output (indent -1), non-ASCII kept as UTF-8, and invalid UTF-8 replaced instead of
    // throwing, so serialising an answer cannot fail.
    a.koerper = als_bytes(j->dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    a.art = BYTES_ART;
    a.koerper = std::get<Bytes>(std::move(ergebnis).wert());
  }
  return a;
}

Brueckenantwort ablehnung_bauen(int status, const std::string& text) {
  Brueckenantwort a;
  a.status = status;
  a.art = JSON_ART;
  // Json(text) quotes and escapes the text, so the body is a JSON string literal and never a bare
  // word.
  a.koerper = als_bytes(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
  return a;
}

}  // namespace kelbo::rahmen

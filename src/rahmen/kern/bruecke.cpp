#include "rahmen/kern/bruecke.hpp"

#include "grund/ascii.hpp"
#include "grund/prozent.hpp"

namespace kelbo::rahmen {

namespace {

// Compares in time independent of where the texts differ.
bool schluessel_gleich(std::string_view a, std::string_view b) {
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

// Method and key, from the headers alone.
Gelesen kopf_pruefen(const Brueckenanfrage& anfrage, std::string_view schluessel) {
  if (anfrage.methode != "POST") return abgelehnt(Ablehnung::methode, "Only POST requests reach the bridge");
  const std::string* gesendet = nullptr;
  for (const auto& [name, wert] : anfrage.kopfzeilen) {
    if (!gleich_ohne_fall(name, SCHLUESSEL_KOPF)) continue;
    if (gesendet) return abgelehnt(Ablehnung::schluessel, "Invalid invoke key");
    gesendet = &wert;
  }
  if (!gesendet || !schluessel_gleich(*gesendet, schluessel))
    return abgelehnt(Ablehnung::schluessel, "Invalid invoke key");
  return {};
}

}  // namespace

Gelesen anfrage_annehmen(Brueckenanfrage kopf, std::string_view schluessel, const Koerperleser& koerper) {
  if (Gelesen g = kopf_pruefen(kopf, schluessel); g.ablehnung != Ablehnung::keine) return g;
  auto gelesen = koerper();
  if (!gelesen) return abgelehnt(Ablehnung::anfrage, gelesen.fehler());
  kopf.koerper = std::move(*gelesen);
  return anfrage_lesen(std::move(kopf), schluessel);
}

Gelesen anfrage_lesen(Brueckenanfrage anfrage, std::string_view schluessel) {
  if (Gelesen g = kopf_pruefen(anfrage, schluessel); g.ablehnung != Ablehnung::keine) return g;
  Gelesen g;
  std::string inhaltsart;
  for (const auto& [name, wert] : anfrage.kopfzeilen) {
    if (gleich_ohne_fall(name, SCHLUESSEL_KOPF)) continue;
    if (gleich_ohne_fall(name, "content-type")) inhaltsart = wert;
    g.aufruf.kopfzeilen.emplace_back(name, wert);
  }

  std::string_view pfad = anfrage.pfad;
  if (pfad.empty() || pfad.front() != '/') return abgelehnt(Ablehnung::anfrage, "Invalid command path");
  pfad.remove_prefix(1);
  auto befehl = prozent_streng_dekodieren(pfad);
  if (!befehl || befehl->empty()) return abgelehnt(Ablehnung::anfrage, "Invalid command path");
  g.aufruf.befehl = std::move(*befehl);

  // Only the bridge script's own type: "application/json;" or "; charset=..." from a caller
  // would otherwise turn bytes into JSON.
  if (inhaltsart == JSON_ART) {
    if (anfrage.koerper.empty()) {
      g.aufruf.koerper = Json::object();
    } else {
      const auto& k = anfrage.koerper;
      auto j = koerper_lesen(g.aufruf.befehl, std::string_view(reinterpret_cast<const char*>(k.data()), k.size()),
                             "Invalid JSON body");
      if (!j) return abgelehnt(Ablehnung::anfrage, j.fehler());
      g.aufruf.koerper = std::move(*j);
    }
  } else {
    g.aufruf.koerper = std::move(anfrage.koerper);
  }
  return g;
}

Brueckenantwort antwort_bauen(Ergebnis<Antwort> ergebnis) {
  if (!ergebnis) return ablehnung_bauen(400, ergebnis.fehler());
  Brueckenantwort a;
  if (auto* j = std::get_if<Json>(&*ergebnis)) {
    a.art = JSON_ART;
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
  a.koerper = als_bytes(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
  return a;
}

}  // namespace kelbo::rahmen

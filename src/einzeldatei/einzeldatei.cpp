/*
 * Takes a file from a request body to the user. The suggested name from a header is cleaned into
 * one file name, and the body must be raw bytes. Saving asks the system dialog for a place and
 * writes there. Opening writes into a folder in the cache and hands the file to the desktop.
 */
#include "einzeldatei/einzeldatei.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "grund/atomar.hpp"
#include "grund/systemfehler.hpp"
#include "grund/prozent.hpp"
#include "grund/utf8.hpp"
#include "rahmen/kern/dienste.hpp"
#include "grund/verzeichnisse.hpp"

namespace kelbo {

namespace {

bool verboten(char32_t c) {
  static constexpr std::u32string_view NEUN = U"\\/:*?\"<>|";
  // Replaced: the nine listed characters, the C0 controls, and the range from DEL through the C1
  // controls.
  return NEUN.find(c) != std::u32string_view::npos || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

void leerraum_kappen(std::u32string& s) {
  std::size_t a = 0, e = s.size();
  while (a < e && unicode_leerraum(s[a])) ++a;
  while (e > a && unicode_leerraum(s[e - 1])) --e;
  s = s.substr(a, e - a);
}

// The last name of the path; none for the root or a path ending in "..".
std::optional<std::string> letzter_name(std::string_view p) {
  std::string_view letzter;
  while (!p.empty()) {
    auto s = p.find('/');
    auto name = p.substr(0, s);
    // Empty names and "." are skipped, so "a/b/./" gives "b" and "/" gives none.
    if (!name.empty() && name != ".") letzter = name;
    if (s == std::string_view::npos) break;
    p.remove_prefix(s + 1);
  }
  if (letzter.empty() || letzter == "..") return std::nullopt;
  return utf8_text(letzter);
}

}  // namespace

Json dateiergebnis_json(const Dateiergebnis& e) {
  Json j = Json::object();
  j["ok"] = true;
  j["abgebrochen"] = e.abgebrochen;
  j["datei"] = e.datei ? Json(*e.datei) : Json(nullptr);
  return j;
}

std::string dateiname_saeubern(const Aufruf& a) {
  std::string roh = a.kopf("x-kelbo-name").value_or("");
  for (char c : roh) {
    auto b = static_cast<unsigned char>(c);
    // One byte outside printable ASCII, with tab allowed, drops the whole header, so the fallback
    // name is used.
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) {
      roh.clear();
      break;
    }
  }
  std::u32string name;
  // Decoding comes after the byte check, so "a%2Fb" passes, decodes to "a/b" and becomes "a-b".
  for (char32_t c : utf8_zeichen(utf8_text(prozent_dekodieren(roh)))) name += verboten(c) ? U'-' : c;
  leerraum_kappen(name);
  // Leading dots are removed, so "..x" becomes "x" and a name of only dots becomes empty.
  name.erase(0, name.find_first_not_of(U'.') == std::u32string::npos ? name.size() : name.find_first_not_of(U'.'));
  leerraum_kappen(name);
  // ". ." comes out as "." only after the second trim.
  if (name.empty() || name == U"." || name == U"..") return ERSATZ_DATEINAME;
  std::string aus;
  for (char32_t c : name) utf8_anhaengen(aus, c);
  return aus;
}

Ergebnis<Bytes> rohe_bytes(Koerper koerper) {
  if (auto* b = std::get_if<Bytes>(&koerper)) return std::move(*b);
  return fehlschlag(ROHE_BYTES_ERWARTET);
}

Ergebnis<void> datei_schreiben(const std::string& pfad, const Bytes& bytes) {
  return datei_ersetzen(pfad, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

laufzeit::Aufgabe<Ergebnis<Dateiergebnis>> datei_speichern(Systemdienste& dienste, Aufruf a,
                                                          std::optional<std::string> download) {
  std::string name = dateiname_saeubern(a);
  auto bytes = rohe_bytes(std::move(a.koerper));
  if (!bytes) co_return std::move(bytes).fehler_nehmen();
  SpeicherAnfrage anfrage{download.value_or(""), name, true};
  // The dialog blocks until the user answers: off the workers, and no lock held.
  auto dialog = [&dienste, anfrage] { return dienste.speichern_dialog(anfrage); };
  auto wahl = co_await laufzeit::blockierend(std::move(dialog));
  if (!wahl) co_return std::move(wahl).fehler_nehmen();
  // A dialog closed without a path is a cancel, not an error.
  if (!*wahl) co_return Dateiergebnis{true, std::nullopt};
  const std::string& pfad = **wahl;
  auto schreiben = [&pfad, &bytes] { return datei_schreiben(pfad, *bytes); };
  auto geschrieben = co_await laufzeit::blockierend(std::move(schreiben));
  if (!geschrieben) co_return std::move(geschrieben).fehler_nehmen();
  // The reported name comes from the chosen path, not from the suggestion.
  co_return Dateiergebnis{false, letzter_name(pfad)};
}

Ergebnis<Dateiergebnis> datei_oeffnen(Systemdienste& dienste, const Verzeichnisse& v, Aufruf a) {
  std::string name = dateiname_saeubern(a);
  auto bytes = rohe_bytes(std::move(a.koerper));
  if (!bytes) return std::move(bytes).fehler_nehmen();
  if (!v.cache) return fehlschlag("unknown path");
  const std::string ordner = *v.cache + "/" + OEFFNEN_ORDNER;
  if (auto r = ordner_mit_eltern(ordner); !r) return std::move(r).fehler_nehmen();
  // The same cleaned name replaces the earlier file of that name.
  const std::string pfad = ordner + "/" + name;
  if (auto r = datei_schreiben(pfad, *bytes); !r) return std::move(r).fehler_nehmen();
  if (auto r = dienste.datei_oeffnen(utf8_text(pfad)); !r) return std::move(r).fehler_nehmen();
  return Dateiergebnis{false, name};
}

}  // namespace kelbo

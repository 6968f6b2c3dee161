#include "ordnerwahl/wechsel.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "grund/atomar.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "rahmen/kern/dienste.hpp"
#include "befehle/kontext.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordner/beobachter.hpp"
#include "ordner/papierkorb.hpp"
#include "ordnerliste/liste.hpp"
#include "ordner/ordnername.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/umzug.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "laufzeit/sperre.hpp"

// At -O2 GCC 12 pairs the coroutine frame's aligned allocation with the frame's own operator
// delete and calls them mismatched; they are boost's matching pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace kelbo {

namespace {

constexpr const char* TEXT_WAHL_UNGUELTIG = "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen";
constexpr const char* TEXT_KONTO_GEAENDERT =
    "Der Ordner deines Kontos hat sich inzwischen geändert — bitte noch einmal wählen.";
constexpr const char* TEXT_ORDNER_GEAENDERT =
    "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.";

// Clears `laeuft` and `abbrechen` when the switch ends, whatever the way.
struct LaufGuard {
  Wahl& wahl;
  ~LaufGuard() {
    wahl.abbrechen.store(false);
    wahl.laeuft.store(false);
  }
};

bool ist_ordner(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string elternordner(const std::string& pfad) {
  auto s = pfad.find_last_of('/');
  if (s == std::string::npos) return {};
  if (s == 0) return "/";
  return pfad.substr(0, s);
}

JsonGeordnet alt_json(const std::optional<std::string>& alt) {
  return alt ? JsonGeordnet(utf8_text(*alt)) : JsonGeordnet(nullptr);
}

JsonGeordnet abgelehnt(const Meldung& m, const JsonGeordnet& alt) {
  JsonGeordnet j = JsonGeordnet::object();
  j["abgebrochen"] = false;
  j["abgelehnt"] = meldung_json(m);
  j["alt"] = alt;
  return j;
}

JsonGeordnet mit_befund(const std::string& token, const Befund& b, const JsonGeordnet& alt) {
  JsonGeordnet j = JsonGeordnet::object();
  j["abgebrochen"] = false;
  j["token"] = token;
  j["befund"] = befund_json(b);
  j["bestaetigung"] = b.art == Befundart::inhalt ? "uebernahme" : "umzug";
  j["alt"] = alt;
  return j;
}

void vorauswahl_setzen(Wahl& wahl, Vorauswahl v) {
  std::lock_guard g(wahl.vorauswahl_mutex);
  wahl.vorauswahl = std::move(v);
}

struct Wechselantwort {
  bool ok = false;
  bool abgebrochen = false;
  std::optional<std::string> fehler;
  std::optional<std::string> pfad;
  std::optional<std::string> alt;
  std::optional<Vermerk> vermerk;
  std::optional<JsonGeordnet> bericht;
  bool papierkorb = false;

  JsonGeordnet json() const {
    JsonGeordnet j = JsonGeordnet::object();
    j["ok"] = ok;
    j["abgebrochen"] = abgebrochen;
    if (fehler) j["fehler"] = *fehler;
    if (pfad) j["pfad"] = utf8_text(*pfad);
    if (alt) j["alt"] = utf8_text(*alt);
    if (vermerk) j["vermerk"] = vermerk_json(*vermerk);
    if (bericht) j["bericht"] = *bericht;
    j["papierkorb"] = papierkorb;
    return j;
  }
};

Wechselantwort gescheitert(std::string fehler, const std::optional<std::string>& alt, bool abgebrochen = false) {
  Wechselantwort w;
  w.abgebrochen = abgebrochen;
  w.fehler = std::move(fehler);
  w.alt = alt;
  return w;
}

Ergebnis<Umzugsbericht> umzug_starten_und_warten_sync(Kontext& k, const std::optional<std::string>& quelle,
                                                      const std::string& ziel) {
  return umzug_arbeiter(k.wahl.abbrechen, k.ereignisse, quelle, ziel);
}

laufzeit::Aufgabe<Ergebnis<Umzugsbericht>> umzug_starten(Kontext& k, std::optional<std::string> quelle,
                                                         std::string ziel) {
  // Named, not built inside the co_await: GCC 12 destroys such temporaries twice.
  auto arbeit = [&k, &quelle, &ziel] { return umzug_starten_und_warten_sync(k, quelle, ziel); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

// Steps 4 to 19 of the switch; the caller holds `Sperre` exclusively and owns `laeuft`.
laufzeit::Aufgabe<Wechselantwort> wechseln_unter_sperre(Kontext& k, Vorauswahl wahl, std::string bestaetigt) {
  Pruefkontext kontext = pruef_kontext(k);
  const std::optional<std::string> alt_kontext = kontext.aktuell;

  if (auto m = lokal_offen_pruefen(k.liste)) co_return gescheitert(m->de, alt_kontext);

  if (wahl.behalten) {
    if (kontext.aktuell && vergleichsform(*kontext.aktuell) == vergleichsform(wahl.pfad) && bestaetigt == "umzug") {
      Wechselantwort w;
      w.ok = true;
      w.pfad = alt_kontext;
      w.alt = alt_kontext;
      co_return w;
    }
    co_return gescheitert(TEXT_KONTO_GEAENDERT, alt_kontext);
  }

  if (wahl.anlegen) {
    struct stat st {};
    if (::lstat(wahl.pfad.c_str(), &st) != 0) {
      auto angelegt = ordner_anlegen_mit_marke(wahl.pfad, false);
      if (!angelegt) co_return gescheitert("Der Ordner ließ sich nicht anlegen: " + angelegt.fehler(), alt_kontext);
    }
  }

  auto geprueft = ordner_pruefen(wahl.pfad, kontext);
  if (auto* m = std::get_if<Meldung>(&geprueft)) co_return gescheitert(m->de, alt_kontext);
  const Befund befund = std::get<Befund>(geprueft);
  const std::string ziel = befund.pfad;

  const std::string erwartet = befund.art == Befundart::inhalt ? "uebernahme" : "umzug";
  if (bestaetigt != erwartet || ((befund.art == Befundart::inhalt) != (wahl.art == Befundart::inhalt)))
    co_return gescheitert(TEXT_ORDNER_GEAENDERT, alt_kontext);

  std::optional<std::string> alt;
  if (auto gewaehlt = gewaehlte_wurzel(k.wahl)) {
    auto erreichbar = wurzel_erreichbar(*gewaehlt);
    if (!erreichbar)
      co_return gescheitert(erreichbar.fehler() + " — Kelbo zieht erst um, wenn er wieder da ist.", alt_kontext);
    alt = *erreichbar;
  } else if (auto vorgabe = vorgabe_pfad(k.verzeichnisse); vorgabe && ist_ordner(*vorgabe)) {
    alt = kanonisch(*vorgabe);
  }

  if (auto r = marke_setzen(ziel, "umzug", alt, std::nullopt); !r)
    co_return gescheitert("Im gewählten Ordner ließ sich nichts ablegen: " + r.fehler(), alt_kontext);

  auto bericht = co_await umzug_starten(k, alt, ziel);
  if (!bericht) co_return gescheitert(bericht.fehler(), alt_kontext, bericht.fehler() == "abgebrochen");

  Vermerk vermerk;
  Konfig neu;
  {
    std::lock_guard g(k.wahl.konfig_mutex);
    vermerk.nr = vermerk_nr(k.wahl.konfig.vermerke, jetzt_ms());
  }
  vermerk.art = befund.art == Befundart::inhalt ? "uebernahme" : "umzug";
  vermerk.von = alt ? utf8_text(*alt) : std::string();
  vermerk.nach = utf8_text(ziel);
  vermerk.am = jetzt_s();
  vermerk.kopiert = bericht->kopiert;
  vermerk.gleich = bericht->gleich;
  vermerk.bytes = bericht->bytes;
  vermerk.umbenannt = bericht->umbenannt;
  {
    std::lock_guard g(k.wahl.konfig_mutex);
    neu = k.wahl.konfig;
  }
  neu.v = 1;
  neu.wurzel = utf8_text(ziel);
  verlassen_bereinigen(neu.verlassen, ziel);
  anhaengen_begrenzt(neu.vermerke, vermerk, VERMERKE_HOECHSTENS);

  if (auto r = marke_setzen(ziel, "aktiv", alt, std::nullopt); !r)
    co_return gescheitert("Im gewählten Ordner ließ sich die Marke nicht ablegen: " + r.fehler(), alt_kontext);

  std::optional<std::string> speicherfehler;
  if (!k.wahl.pfad) {
    speicherfehler = "Kein Ort für die Einstellung der App";
  } else if (auto r = konfig_schreiben(*k.wahl.pfad, neu); !r) {
    speicherfehler = "Die Wahl ließ sich nicht speichern: " + r.fehler();
  }
  if (speicherfehler) {
    (void)marke_setzen(ziel, "umzug", alt, std::nullopt);
    co_return gescheitert(*speicherfehler, alt_kontext);
  }

  {
    std::lock_guard g(k.wahl.konfig_mutex);
    k.wahl.konfig = neu;
  }
  beobachter_neu(k.beobachter, k.ereignisse, ziel);

  bool in_papierkorb = false;
  if (alt) {
    if (bestaetigt == "umzug") {
      auto e = alten_ordner_entsorgen(*alt);
      in_papierkorb = e && *e;
    }
    if (!in_papierkorb) (void)marke_setzen(*alt, "verlassen", std::nullopt, ziel);
  }

  Wechselantwort w;
  w.ok = true;
  w.pfad = ziel;
  w.alt = alt;
  w.vermerk = vermerk;
  w.bericht = umzugsbericht_json(*bericht);
  w.papierkorb = in_papierkorb;
  co_return w;
}

}  // namespace

Meldung meldung_lokal_offen() {
  return meldung_neu(
      "lokal_offen",
      "Gerade ist ein Kelbo-Ordner nur auf diesem Gerät offen — öffne zuerst den Ordner deines Kontos.",
      "A Kelbo folder that lives only on this device is open — open your account's folder first.");
}

std::optional<Meldung> lokal_offen_pruefen(Liste& liste) {
  std::lock_guard g(liste.mutex);
  for (const auto& e : liste.datei.ordner)
    if (e.id == liste.datei.aktiv) {
      if (e.art == "lokal") return meldung_lokal_offen();
      break;
    }
  return std::nullopt;
}

void verlassen_bereinigen(std::vector<Verlassen>& verlassen, const std::string& ordner) {
  const std::string form = vergleichsform(ordner);
  std::erase_if(verlassen, [&](const Verlassen& v) { return vergleichsform(v.pfad) == form; });
}

std::uint64_t vermerk_nr(const std::vector<Vermerk>& vermerke, std::uint64_t jetzt) {
  std::uint64_t groesste = 0;
  for (const auto& v : vermerke) groesste = std::max(groesste, v.nr);
  return std::max(jetzt, groesste + 1);
}

Ergebnis<bool> alten_ordner_entsorgen(const std::string& alt) {
  struct stat st {};
  if (::lstat(alt.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto marke = marke_lesen(alt);
  if (!marke || !marke->angelegt) return false;
  DIR* d = ::opendir(alt.c_str());
  if (!d) return false;
  bool nur_marke = true;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n == MARKE_DATEINAME) {
      struct stat ms {};
      if (::fstatat(::dirfd(d), e->d_name, &ms, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ms.st_mode)) continue;
    }
    nur_marke = false;
    break;
  }
  if (errno != 0) nur_marke = false;
  ::closedir(d);
  if (!nur_marke) return false;
  if (auto r = papierkorb(alt); !r) return std::move(r).fehler_nehmen();
  return true;
}

std::string token_neu() { return "w" + std::to_string(jetzt_ms()) + "-" + std::to_string(tempnummer()); }

JsonGeordnet befund_json(const Befund& b) {
  JsonGeordnet j = JsonGeordnet::object();
  j["pfad"] = b.pfad;
  j["art"] = std::string(befundart_text(b.art));
  j["dateien"] = b.dateien;
  j["ordner"] = b.ordner;
  j["gekuerzt"] = b.gekuerzt;
  j["kelbo"] = b.kelbo;
  j["obsidian"] = b.obsidian;
  return j;
}

Ergebnis<JsonGeordnet> wahl_nach_name(Wahl& wahl, const std::string& ort, const std::string& name,
                                      const Pruefkontext& kontext, const Json& alt) {
  if (kontext.aktuell) {
    if (auto ort_kanonisch = kanonisch(ort)) {
      std::string ziel = *ort_kanonisch + (ort_kanonisch->ends_with('/') ? "" : "/") + name;
      if (derselbe_ordner(ziel, *kontext.aktuell)) {
        std::string token = token_neu();
        vorauswahl_setzen(wahl, Vorauswahl{token, *kontext.aktuell, false, true, Befundart::leer});
        auto zahl = inhalt_zaehlen(*kontext.aktuell);
        Befund b;
        b.pfad = *kontext.aktuell;
        b.art = Befundart::leer;
        b.dateien = zahl.dateien;
        b.ordner = zahl.ordner;
        b.gekuerzt = zahl.gekuerzt;
        b.kelbo = true;
        if (!utf8_gueltig(b.pfad)) return fehlschlag("path contains invalid UTF-8 characters");
        return mit_befund(token, b, alt);
      }
    }
  }
  auto ort_ergebnis = ort_pruefen(ort, name, kontext);
  if (auto* m = std::get_if<Meldung>(&ort_ergebnis)) return abgelehnt(*m, alt);
  const std::string pfad = std::get<std::string>(ort_ergebnis);
  std::string token = token_neu();
  vorauswahl_setzen(wahl, Vorauswahl{token, pfad, true, false, Befundart::leer});
  Befund b;
  b.pfad = pfad;
  b.art = Befundart::leer;
  if (!utf8_gueltig(b.pfad)) return fehlschlag("path contains invalid UTF-8 characters");
  return mit_befund(token, b, alt);
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_waehlen(Kontext& k, Aufruf a) {
  auto name_arg = arg_text_opt(a, "name");
  if (!name_arg) co_return std::move(name_arg).fehler_nehmen();
  auto dialog_arg = arg_bool_opt(a, "dialog");
  if (!dialog_arg) co_return std::move(dialog_arg).fehler_nehmen();
  const bool dialog = dialog_arg->value_or(true);

  if (k.wahl.laeuft.load()) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);
  Pruefkontext kontext = pruef_kontext(k);
  const JsonGeordnet alt = alt_json(kontext.aktuell);
  if (auto m = lokal_offen_pruefen(k.liste)) co_return Antwort(abgelehnt(*m, alt));

  std::optional<std::string> name;
  if (*name_arg) {
    auto geprueft = ordnername_pruefen(**name_arg);
    if (auto* m = std::get_if<Meldung>(&geprueft)) co_return Antwort(abgelehnt(*m, alt));
    name = std::get<std::string>(geprueft);
  }

  std::string gewaehlt;
  if (!name || dialog) {
    OrdnerAnfrage anfrage;
    anfrage.titel = name ? "Ort für den Ordner von Kelbo wählen" : "Ordner für Kelbo wählen";
    if (kontext.aktuell) anfrage.ordner = elternordner(*kontext.aktuell);
    Systemdienste& dienste = k.dienste;
    auto dialog_job = [&dienste, &anfrage] { return dienste.ordner_dialog(anfrage); };
    auto pick = co_await laufzeit::blockierend(std::move(dialog_job));
    if (!pick) co_return std::move(pick).fehler_nehmen();
    if (!*pick) {
      JsonGeordnet j = JsonGeordnet::object();
      j["abgebrochen"] = true;
      j["alt"] = alt;
      co_return Antwort(std::move(j));
    }
    gewaehlt = **pick;
  } else {
    auto dokumente = benutzerordner("DOCUMENTS", k.verzeichnisse.heim);
    if (!dokumente) co_return fehlschlag("Der Ordner Dokumente ist auf diesem Gerät nicht eingerichtet");
    gewaehlt = *dokumente;
  }

  if (name) {
    auto r = wahl_nach_name(k.wahl, gewaehlt, *name, kontext, alt);
    if (!r) co_return std::move(r).fehler_nehmen();
    co_return Antwort(std::move(*r));
  }

  auto geprueft = ordner_pruefen(gewaehlt, kontext);
  if (auto* m = std::get_if<Meldung>(&geprueft)) co_return Antwort(abgelehnt(*m, alt));
  const Befund& b = std::get<Befund>(geprueft);
  if (!utf8_gueltig(b.pfad)) co_return fehlschlag("path contains invalid UTF-8 characters");
  std::string token = token_neu();
  vorauswahl_setzen(k.wahl, Vorauswahl{token, b.pfad, false, false, b.art});
  co_return Antwort(mit_befund(token, b, alt));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wechseln(Kontext& k, Aufruf a) {
  auto token = arg_text(a, "token");
  if (!token) co_return std::move(token).fehler_nehmen();
  auto bestaetigt = arg_text(a, "bestaetigt");
  if (!bestaetigt) co_return std::move(bestaetigt).fehler_nehmen();

  Vorauswahl wahl;
  {
    std::lock_guard g(k.wahl.vorauswahl_mutex);
    if (!k.wahl.vorauswahl || k.wahl.vorauswahl->token != *token) co_return fehlschlag(TEXT_WAHL_UNGUELTIG);
    wahl = std::move(*k.wahl.vorauswahl);
    k.wahl.vorauswahl.reset();
  }
  if (k.wahl.laeuft.exchange(true)) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);
  k.wahl.abbrechen.store(false);
  LaufGuard lauf{k.wahl};

  JsonGeordnet antwort;
  {
    auto sperre = co_await k.sperre.exklusiv();
    Wechselantwort w = co_await wechseln_unter_sperre(k, std::move(wahl), *bestaetigt);
    antwort = w.json();
  }
  co_return Antwort(std::move(antwort));
}

}  // namespace kelbo

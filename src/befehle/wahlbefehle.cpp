/*
 * Implements choosing, switching and giving up the folder that holds the app's data.
 * befehl_ordner_waehlen judges a pick (from the dialog, or the Documents folder when a name is
 * given without a dialog) and stores a Vorauswahl under a fresh token. befehl_ordner_wechseln
 * takes that Vorauswahl back by its token, claims wahl.laeuft and, under exclusive Sperre, checks
 * the target again, marks it, moves the data, stores the new Konfig and restarts the watcher.
 * befehl_ordner_aufgeben returns to the default folder under the same lock. laeuft keeps a switch
 * and a give-up from running at once, and abbrechen lets the inline cancel command stop a move.
 */
#include "befehle/wahlbefehle.hpp"

#include <sys/stat.h>

#include <mutex>

#include "befehle/kontext.hpp"
#include "befehle/wurzeln.hpp"
#include "grund/ordnerpfad.hpp"
#include "grund/utf8.hpp"
#include "grund/verzeichnisse.hpp"
#include "grund/zeit.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/beobachter.hpp"
#include "ordner/ordnername.hpp"
#include "ordner/pfade.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/aufgeben.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/umzug.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wechsel.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "rahmen/kern/dienste.hpp"

namespace kelbo {

namespace {

constexpr const char* TEXT_WAHL_UNGUELTIG = "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen";
constexpr const char* TEXT_KONTO_GEAENDERT =
    "Der Ordner deines Kontos hat sich inzwischen geändert — bitte noch einmal wählen.";
constexpr const char* TEXT_ORDNER_GEAENDERT =
    "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.";

// The word the page sends to confirm a switch; any other word confirms nothing.
enum class Bestaetigung { umzug, uebernahme, andere };

// Only the exact words count. Anything else maps to andere, which erwartete_bestaetigung never
// returns, so it always fails the later check.
Bestaetigung bestaetigung_aus_text(const std::string& text) {
  if (text == "umzug") return Bestaetigung::umzug;
  if (text == "uebernahme") return Bestaetigung::uebernahme;
  return Bestaetigung::andere;
}

// A folder with content is taken over, any other one is moved into.
Bestaetigung erwartete_bestaetigung(Befundart art) {
  return art == Befundart::inhalt ? Bestaetigung::uebernahme : Bestaetigung::umzug;
}

// Every value other than uebernahme, andere included, is written to the journal as umzug.
const char* vermerkart_text(Bestaetigung b) { return b == Bestaetigung::uebernahme ? "uebernahme" : "umzug"; }

struct Wahlargumente {
  std::optional<std::string> name;
  bool dialog = true;
};

// Both fields are optional; dialog defaults to true when absent, so only an explicit false skips
// the chooser.
Ergebnis<Wahlargumente> wahl_argumente(const Aufruf& a) {
  auto name = arg_text_opt(a, "name");
  if (!name) return std::move(name).fehler_nehmen();
  auto dialog = arg_bool_opt(a, "dialog");
  if (!dialog) return std::move(dialog).fehler_nehmen();
  return Wahlargumente{std::move(*name), dialog->value_or(true)};
}

struct Wechselargumente {
  std::string token;
  Bestaetigung bestaetigt = Bestaetigung::andere;
};

// token and bestaetigt are both required; an unknown confirmation word is not an error here, but
// it fails the target check later.
Ergebnis<Wechselargumente> wechsel_argumente(const Aufruf& a) {
  auto token = arg_text(a, "token");
  if (!token) return std::move(token).fehler_nehmen();
  auto bestaetigt = arg_text(a, "bestaetigt");
  if (!bestaetigt) return std::move(bestaetigt).fehler_nehmen();
  return Wechselargumente{std::move(*token), bestaetigung_aus_text(*bestaetigt)};
}

struct Aufgebeargumente {};

// Only the exact word aufgeben is accepted; the command carries no other data.
Ergebnis<Aufgebeargumente> aufgebe_argumente(const Aufruf& a) {
  auto bestaetigt = arg_text(a, "bestaetigt");
  if (!bestaetigt) return std::move(bestaetigt).fehler_nehmen();
  if (*bestaetigt != "aufgeben") return fehlschlag("Aufgeben braucht die Bestätigung");
  return Aufgebeargumente{};
}

// Clears `laeuft` and `abbrechen` when the switch ends, whatever the way.
struct LaufGuard {
  Wahl& wahl;
  // This runs on every exit of befehl_ordner_wechseln after the guard is built, including early
  // co_returns and the normal end.
  ~LaufGuard() {
    wahl.abbrechen.store(false);
    wahl.laeuft.store(false);
  }
};

// The answer to a switch. The optional fields appear in the JSON only when set, and the paths are
// passed through utf8_text.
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

// alt carries the folder that was current at the start, so the page can keep showing it after the
// failure.
Wechselantwort gescheitert(std::string fehler, const std::optional<std::string>& alt, bool abgebrochen = false) {
  Wechselantwort w;
  w.abgebrochen = abgebrochen;
  w.fehler = std::move(fehler);
  w.alt = alt;
  return w;
}

// A choice that keeps the current folder switches to nothing; it holds only while that folder
// is still the account's.
Wechselantwort jetzigen_behalten(const Vorauswahl& wahl, const std::optional<std::string>& aktuell,
                                 Bestaetigung bestaetigt) {
  // The keep holds only when both compared forms match and the word was umzug. A keep confirmed
  // with uebernahme, or one made after the account folder changed, fails with the account-changed
  // text.
  if (aktuell && vergleichsform(*aktuell) == vergleichsform(wahl.pfad) && bestaetigt == Bestaetigung::umzug) {
    Wechselantwort w;
    w.ok = true;
    w.pfad = aktuell;
    w.alt = aktuell;
    return w;
  }
  return gescheitert(TEXT_KONTO_GEAENDERT, aktuell);
}

// A new folder is created now, unless something came to lie at its path since the choice.
Ergebnis<void> neuen_ordner_anlegen(const Vorauswahl& wahl) {
  // A target that was already there is never created here.
  if (!wahl.anlegen) return {};
  struct stat st {};
  // lstat does not follow a symlink, so anything at the path, even a dangling link, stops the
  // creation; the following check then judges what is there.
  if (::lstat(wahl.pfad.c_str(), &st) == 0) return {};
  auto angelegt = ordner_anlegen_mit_marke(wahl.pfad, false);
  if (!angelegt) return fehlschlag("Der Ordner ließ sich nicht anlegen: " + angelegt.fehler());
  return {};
}

// The target judged again; its verdict must still ask for the word that was given.
Ergebnis<Befund> ziel_nochmals_pruefen(const Vorauswahl& wahl, const Pruefkontext& kontext, Bestaetigung bestaetigt) {
  auto geprueft = ordner_pruefen(wahl.pfad, kontext);
  if (auto* m = std::get_if<Meldung>(&geprueft)) return fehlschlag(m->de);
  Befund befund = std::get<Befund>(geprueft);
  // The word and whether the folder has content must both still match the earlier verdict. A
  // folder that was empty when picked but has content now expects uebernahme, and its art differs
  // from wahl.art, so the change text is returned.
  if (bestaetigt != erwartete_bestaetigung(befund.art) ||
      ((befund.art == Befundart::inhalt) != (wahl.art == Befundart::inhalt)))
    return fehlschlag(TEXT_ORDNER_GEAENDERT);
  return befund;
}

// The folder the data comes from: the chosen one, which must be reachable, else the default
// folder when it exists; none when there is nothing to move.
Ergebnis<std::optional<std::string>> quellordner(Wahl& wahl, const Verzeichnisse& verzeichnisse) {
  if (auto gewaehlt = gewaehlte_wurzel(wahl)) {
    auto erreichbar = wurzel_erreichbar(*gewaehlt);
    // An unreachable chosen root blocks the switch; it does not fall back to the default folder.
    if (!erreichbar) return fehlschlag(erreichbar.fehler() + " — Kelbo zieht erst um, wenn er wieder da ist.");
    return std::optional<std::string>(*erreichbar);
  }
  // The default folder is used as the source only when it exists as a directory.
  if (auto vorgabe = vorgabe_pfad(verzeichnisse); vorgabe && ist_ordner(*vorgabe))
    return std::optional<std::string>(kanonisch(*vorgabe));
  return std::optional<std::string>();
}

Ergebnis<Umzugsbericht> umzug_starten_und_warten_sync(Kontext& k, const std::optional<std::string>& quelle,
                                                      const std::string& ziel) {
  // Runs the move on the calling thread; it watches the shared abbrechen flag and reports through
  // the events.
  return umzug_arbeiter(k.wahl.abbrechen, k.ereignisse, quelle, ziel);
}

laufzeit::Aufgabe<Ergebnis<Umzugsbericht>> umzug_starten(Kontext& k, std::optional<std::string> quelle, std::string ziel) {
  // Named before the co_await (laufzeit/compilerfehler.hpp, rule 1).
  auto arbeit = [&k, &quelle, &ziel] { return umzug_starten_und_warten_sync(k, quelle, ziel); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

Vermerk vermerk_bilden(Wahl& wahl, Bestaetigung art, const std::optional<std::string>& alt, const std::string& ziel,
                       const Umzugsbericht& bericht) {
  Vermerk vermerk;
  {
    // The number comes from the current journal and the time in milliseconds, read under
    // konfig_mutex because other code changes the Konfig.
    std::lock_guard g(wahl.konfig_mutex);
    vermerk.nr = vermerk_nr(wahl.konfig.vermerke, jetzt_ms());
  }
  // The counts come straight from the move report; von is empty when there was no source folder.
  vermerk.art = vermerkart_text(art);
  vermerk.von = alt ? utf8_text(*alt) : std::string();
  vermerk.nach = utf8_text(ziel);
  vermerk.am = jetzt_s();
  vermerk.kopiert = bericht.kopiert;
  vermerk.gleich = bericht.gleich;
  vermerk.bytes = bericht.bytes;
  vermerk.umbenannt = bericht.umbenannt;
  return vermerk;
}

// The stored choice with the target as the folder and the switch in the journal.
Konfig konfig_bilden(Wahl& wahl, const std::string& ziel, const Vermerk& vermerk) {
  Konfig neu;
  {
    std::lock_guard g(wahl.konfig_mutex);
    // A copy is taken under the mutex; the live Konfig is only replaced after the new one is
    // stored on disk.
    neu = wahl.konfig;
  }
  neu.v = 1;
  neu.wurzel = utf8_text(ziel);
  verlassen_bereinigen(neu.verlassen, ziel);
  // The journal keeps at most VERMERKE_HOECHSTENS entries when this one is added.
  anhaengen_begrenzt(neu.vermerke, vermerk, VERMERKE_HOECHSTENS);
  return neu;
}

// A choice that cannot be stored puts the target's marker back to "umzug", so that the next
// choice of it resumes.
Ergebnis<void> wahl_speichern(Wahl& wahl, const Konfig& neu, const std::string& ziel,
                              const std::optional<std::string>& alt) {
  std::optional<std::string> speicherfehler;
  // There are two ways to fail: no path for the settings, or a failed write. Both lead to the
  // marker reset below.
  if (!wahl.pfad) {
    speicherfehler = "Kein Ort für die Einstellung der App";
  } else if (auto r = konfig_schreiben(*wahl.pfad, neu); !r) {
    speicherfehler = "Die Wahl ließ sich nicht speichern: " + r.fehler();
  }
  if (!speicherfehler) return {};
  (void)marke_setzen(ziel, Markenstatus::umzug, alt, std::nullopt);
  return fehlschlag(*speicherfehler);
}

// True when the old folder went to the trash; a folder that stays is marked as left.
bool alten_ordner_abschliessen(const std::optional<std::string>& alt, const std::string& ziel, Bestaetigung bestaetigt) {
  // Without a source folder there is nothing to finish, and the result is false.
  if (!alt) return false;
  bool in_papierkorb = false;
  // Only a move tries the trash; after a takeover the old folder always stays and is marked as
  // left.
  if (bestaetigt == Bestaetigung::umzug) {
    auto e = alten_ordner_entsorgen(*alt);
    // Counts as trashed only when disposal succeeded and reported true; an error and false both
    // lead to the left marker.
    in_papierkorb = e && *e;
  }
  if (!in_papierkorb) (void)marke_setzen(*alt, Markenstatus::verlassen, std::nullopt, ziel);
  return in_papierkorb;
}

// The caller holds `Sperre` exclusively and owns `laeuft`.
laufzeit::Aufgabe<Wechselantwort> wechseln_unter_sperre(Kontext& k, Vorauswahl wahl, Bestaetigung bestaetigt) {
  // The steps run in a fixed order: open local folders, the keep shortcut, creating the folder,
  // checking again, finding the source, the umzug marker, the move, the journal entry and config,
  // the aktiv marker, storing, the memory update, the watcher, and the old folder. Every failure
  // reports alt_kontext, the folder current at the start, as alt.
  Pruefkontext kontext = pruef_kontext(k);
  const std::optional<std::string> alt_kontext = kontext.aktuell;

  if (auto m = lokal_offen_pruefen(k.liste)) co_return gescheitert(m->de, alt_kontext);
  if (wahl.behalten) co_return jetzigen_behalten(wahl, kontext.aktuell, bestaetigt);
  if (auto r = neuen_ordner_anlegen(wahl); !r) co_return gescheitert(r.fehler(), alt_kontext);

  auto befund = ziel_nochmals_pruefen(wahl, kontext, bestaetigt);
  if (!befund) co_return gescheitert(befund.fehler(), alt_kontext);
  const std::string ziel = befund->pfad;

  auto quelle = quellordner(k.wahl, k.verzeichnisse);
  if (!quelle) co_return gescheitert(quelle.fehler(), alt_kontext);
  const std::optional<std::string> alt = *quelle;

  // The target is marked as umzug before any data moves, so an interrupted move resumes the next
  // time this folder is chosen.
  if (auto r = marke_setzen(ziel, Markenstatus::umzug, alt, std::nullopt); !r)
    co_return gescheitert("Im gewählten Ordner ließ sich nichts ablegen: " + r.fehler(), alt_kontext);

  auto bericht = co_await umzug_starten(k, alt, ziel);
  // A stopped move is recognised by the error kind abgebrochen and flagged in the answer.
  if (!bericht) co_return gescheitert(bericht.fehler(), alt_kontext, bericht.art() == Fehlerart::abgebrochen);

  // The word comes from the fresh verdict, which ziel_nochmals_pruefen has already matched to the
  // given word.
  const Vermerk vermerk = vermerk_bilden(k.wahl, erwartete_bestaetigung(befund->art), alt, ziel, *bericht);
  const Konfig neu = konfig_bilden(k.wahl, ziel, vermerk);

  if (auto r = marke_setzen(ziel, Markenstatus::aktiv, alt, std::nullopt); !r)
    co_return gescheitert("Im gewählten Ordner ließ sich die Marke nicht ablegen: " + r.fehler(), alt_kontext);
  if (auto r = wahl_speichern(k.wahl, neu, ziel, alt); !r) co_return gescheitert(r.fehler(), alt_kontext);

  {
    // Memory changes only after the config is stored on disk, so every earlier failure leaves the
    // running Konfig as it was.
    std::lock_guard g(k.wahl.konfig_mutex);
    k.wahl.konfig = neu;
  }
  beobachter_neu(k.beobachter, k.ereignisse, ziel);

  Wechselantwort w;
  w.ok = true;
  w.pfad = ziel;
  w.alt = alt;
  w.vermerk = vermerk;
  w.bericht = umzugsbericht_json(*bericht);
  // The old folder is finished last, once the new one is active and stored.
  w.papierkorb = alten_ordner_abschliessen(alt, ziel, bestaetigt);
  co_return w;
}

JsonGeordnet nicht_ok(const std::string& fehler) {
  JsonGeordnet j = JsonGeordnet::object();
  j["ok"] = false;
  j["fehler"] = fehler;
  return j;
}

// vermerk and pfad appear twice, inside aufgabe and at the top level.
JsonGeordnet aufgegeben_json(const Aufgabedaten& af) {
  JsonGeordnet aufgabe = JsonGeordnet::object();
  aufgabe["pfad"] = utf8_text(af.pfad);
  aufgabe["verlassen"] = utf8_text(af.verlassen);
  aufgabe["vorhanden"] = af.vorhanden;
  aufgabe["inhalt"] = af.inhalt;
  aufgabe["vermerk"] = vermerk_json(af.vermerk);
  JsonGeordnet j = JsonGeordnet::object();
  j["ok"] = true;
  j["aufgabe"] = aufgabe;
  j["vermerk"] = vermerk_json(af.vermerk);
  j["pfad"] = utf8_text(af.pfad);
  return j;
}

// The caller holds `Sperre` exclusively and owns `laeuft`.
Ergebnis<JsonGeordnet> aufgeben_unter_sperre(Kontext& k) {
  // Open local folders, an overlap of the default folder with the list's local folders, and a
  // failed give-up all answer ok=false. A missing settings path or default path is a hard failure
  // instead.
  if (auto m = lokal_offen_pruefen(k.liste)) return nicht_ok(m->de);
  if (!k.wahl.pfad) return fehlschlag("Kein Ort für die Einstellung der App");
  auto d = vorgabe_pfad(k.verzeichnisse);
  if (!d) return std::move(d).fehler_nehmen();
  std::vector<Vergleichsordner> liste;
  for (auto& p : lokale_ordner(k.liste)) liste.push_back({std::move(p), false});
  if (auto m = ueberlappung_pruefen(kanonisch_oder_roh(*d), liste)) return nicht_ok(m->de);
  Konfig kopie;
  {
    std::lock_guard g(k.wahl.konfig_mutex);
    kopie = k.wahl.konfig;
  }
  // The work runs on a copy; the live Konfig is replaced only with the result of a successful
  // give-up.
  auto r = aufgeben_ausfuehren(*k.wahl.pfad, std::move(kopie), *d);
  if (!r) return nicht_ok(r.fehler());
  {
    std::lock_guard g(k.wahl.konfig_mutex);
    k.wahl.konfig = r->konfig;
  }
  {
    std::lock_guard g(k.wahl.vorauswahl_mutex);
    // Any pending choice is dropped, so a token issued before the give-up can no longer switch.
    k.wahl.vorauswahl.reset();
  }
  beobachter_neu(k.beobachter, k.ereignisse, r->aufgabe.pfad);
  return aufgegeben_json(r->aufgabe);
}

}  // namespace

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_waehlen(Kontext& k, Aufruf a) {
  auto args = wahl_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();

  // laeuft is only read here, not claimed. A switch that starts during the dialog is caught later,
  // when befehl_ordner_wechseln claims the flag.
  if (k.wahl.laeuft.load()) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);
  auto umgebung = [&k] { return pruef_kontext(k); };
  // The check context is built on the blocking pool, and the alt JSON from it goes into every
  // refusal.
  Pruefkontext kontext = co_await laufzeit::blockierend(std::move(umgebung));
  const JsonGeordnet alt = wahl_alt_json(kontext.aktuell);
  if (auto m = lokal_offen_pruefen(k.liste)) co_return wahl_abgelehnt(*m, alt);

  std::optional<std::string> name;
  if (args->name) {
    auto geprueft = ordnername_pruefen(*args->name);
    if (auto* m = std::get_if<Meldung>(&geprueft)) co_return wahl_abgelehnt(*m, alt);
    name = std::get<std::string>(geprueft);
  }

  std::string gewaehlt;
  if (!name || args->dialog) {
    OrdnerAnfrage anfrage;
    anfrage.titel = name ? "Ort für den Ordner von Kelbo wählen" : "Ordner für Kelbo wählen";
    // The chooser opens at the parent of the current folder, or at the folder itself when it has
    // no parent.
    if (kontext.aktuell) anfrage.ordner = elternordner(*kontext.aktuell).value_or(*kontext.aktuell);
    Systemdienste& dienste = k.dienste;
    auto dialog_job = [&dienste, &anfrage] { return dienste.ordner_dialog(anfrage); };
    auto pick = co_await laufzeit::blockierend(std::move(dialog_job));
    if (!pick) co_return std::move(pick).fehler_nehmen();
    // A cancelled chooser is not an error; the answer is abgebrochen together with the current
    // folder.
    if (!*pick) {
      JsonGeordnet j = JsonGeordnet::object();
      j["abgebrochen"] = true;
      j["alt"] = alt;
      co_return std::move(j);
    }
    gewaehlt = **pick;
  } else {
    // A name given with dialog false places the new folder under the user's Documents folder,
    // which must be set up.
    auto dokumente = benutzerordner("DOCUMENTS", k.verzeichnisse.heim);
    if (!dokumente) co_return fehlschlag("Der Ordner Dokumente ist auf diesem Gerät nicht eingerichtet");
    gewaehlt = *dokumente;
  }

  auto pruefen = [&k, &name, &gewaehlt, &kontext, &alt]() -> Ergebnis<Antwort> {
    // With a name, wahl_nach_name judges the place and builds the answer.
    if (name) {
      auto r = wahl_nach_name(k.wahl, gewaehlt, *name, kontext, alt);
      if (!r) return std::move(r).fehler_nehmen();
      return std::move(*r);
    }
    auto geprueft = ordner_pruefen(gewaehlt, kontext);
    if (auto* m = std::get_if<Meldung>(&geprueft)) return wahl_abgelehnt(*m, alt);
    const Befund& b = std::get<Befund>(geprueft);
    // A path that is not valid UTF-8 is refused before any Vorauswahl is stored.
    if (!utf8_gueltig(b.pfad)) return fehlschlag("path contains invalid UTF-8 characters");
    std::string token = token_neu();
    // The token lets only this verdict be switched to; befehl_ordner_wechseln consumes it once.
    vorauswahl_setzen(k.wahl, Vorauswahl{token, b.pfad, false, false, b.art});
    return wahl_mit_befund(token, b, alt);
  };
  co_return co_await laufzeit::blockierend(std::move(pruefen));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_wechseln(Kontext& k, Aufruf a) {
  auto args = wechsel_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();

  Vorauswahl wahl;
  {
    std::lock_guard g(k.wahl.vorauswahl_mutex);
    // The token is taken out before laeuft is checked, so it is used up even when the switch is
    // then refused as already running.
    if (!k.wahl.vorauswahl || k.wahl.vorauswahl->token != args->token) co_return fehlschlag(TEXT_WAHL_UNGUELTIG);
    wahl = std::move(*k.wahl.vorauswahl);
    k.wahl.vorauswahl.reset();
  }
  // exchange claims the flag atomically; when it was already set, the running switch or give-up
  // keeps it and this call fails.
  if (k.wahl.laeuft.exchange(true)) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);
  // A cancel left over from earlier is cleared before the move can see it.
  k.wahl.abbrechen.store(false);
  LaufGuard lauf{k.wahl};

  JsonGeordnet antwort;
  {
    // The lock's scope ends before the answer is returned, while the guard resets the flags on
    // return.
    auto sperre = co_await k.sperre.exklusiv();
    Wechselantwort w = co_await wechseln_unter_sperre(k, std::move(wahl), args->bestaetigt);
    antwort = w.json();
  }
  co_return std::move(antwort);
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aufgeben(Kontext& k, Aufruf a) {
  auto args = aufgebe_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  // Unlike a switch, this claims laeuft without a guard, and abbrechen is left as it is.
  if (k.wahl.laeuft.exchange(true)) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);

  // The initial value is always replaced by the awaited result.
  Ergebnis<JsonGeordnet> antwort = JsonGeordnet();
  {
    auto sperre = co_await k.sperre.exklusiv();
    auto arbeit = [&k] { return aufgeben_unter_sperre(k); };
    antwort = co_await laufzeit::blockierend(std::move(arbeit));
  }
  // laeuft is cleared only after the exclusive lock has been released.
  k.wahl.laeuft.store(false);
  if (!antwort) co_return std::move(antwort).fehler_nehmen();
  co_return std::move(*antwort);
}

}  // namespace kelbo

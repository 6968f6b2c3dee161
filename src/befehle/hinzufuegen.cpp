/*
 * Adds a folder to the list or relocates a listed one, each after a folder dialog. The command
 * coroutines check their arguments, run the dialog on the blocking pool, then take Sperre shared
 * and run hinzufuegen_nach_wahl or suchen_nach_wahl there. Those check the chosen folder, write
 * its marker and save a copy of the list before replacing liste.datei, holding liste.schreiber
 * then liste.mutex. A refusal comes back as a successful answer {abgebrochen: false, abgelehnt}, a
 * cancelled dialog as {abgebrochen: true}.
 */
#include "befehle/hinzufuegen.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "befehle/kontext.hpp"
#include "befehle/wurzeln.hpp"
#include "grund/namen.hpp"
#include "grund/ordnerpfad.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/verzeichnisse.hpp"
#include "grund/zeit.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/ordnername.hpp"
#include "ordner/pfade.hpp"
#include "ordnerliste/kennung.hpp"
#include "ordnerliste/liste.hpp"
#include "ordnerwahl/benutzerordner.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "rahmen/kern/dienste.hpp"

namespace kelbo {

namespace {

// Why an addition or a search is refused; `anlegen` and `marke` carry the system's text.
enum class Grund { voll, anlegen, marke, fehlt, andere_marke };

// Builds the refusal text in German and English; andere_marke falls out of the switch to the final
// return, so every Grund yields a Meldung.
Meldung abgelehnt(Grund g, const std::string& detail = {}) {
  switch (g) {
    case Grund::voll:
      return meldung_neu("voll", "Die Liste ist voll — nimm einen Ordner heraus, bevor du einen hinzufügst.",
                         "The list is full — remove a folder before adding one.");
    case Grund::anlegen:
      return meldung_neu("schreibschutz", einsetzen("Der Ordner ließ sich nicht anlegen: {}", {detail}),
                         einsetzen("The folder could not be created: {}", {detail}));
    case Grund::marke:
      return meldung_neu("schreibschutz", einsetzen("Die Marke ließ sich nicht schreiben: {}", {detail}),
                         einsetzen("The marker could not be written: {}", {detail}));
    case Grund::fehlt: return meldung_neu("fehlt", "Diesen Ordner gibt es nicht.", "This folder does not exist.");
    case Grund::andere_marke: break;
  }
  return meldung_neu("andere_marke",
                     "Das ist nicht dieser Kelbo-Ordner (seine Marke fehlt oder gehört einem anderen Ordner).",
                     "That is not this Kelbo folder (its marker is missing or belongs to another folder).");
}

Json abgebrochen_ergebnis() {
  Json j = Json::object();
  j["abgebrochen"] = true;
  return j;
}

Json abgelehnt_ergebnis(const Meldung& m) {
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["abgelehnt"] = meldung_json(m);
  return j;
}

std::optional<std::string> dokumente(const Kontext& k) { return benutzerordner("DOCUMENTS", k.verzeichnisse.heim); }

// An empty optional inside a success means the user cancelled the dialog.
Ergebnis<std::optional<std::string>> dialog_ausfuehren(Systemdienste* dienste, OrdnerAnfrage anfrage) {
  return dienste->ordner_dialog(anfrage);
}

struct Hinzufuegeargumente {
  Hinzufuegeweg weg = Hinzufuegeweg::vorhanden;
  std::string name;
};

Ergebnis<Hinzufuegeargumente> hinzufuege_argumente(const Aufruf& a) {
  auto weg = arg_text(a, "weg");
  if (!weg) return std::move(weg).fehler_nehmen();
  auto name = arg_text_opt(a, "name");
  if (!name) return std::move(name).fehler_nehmen();
  Hinzufuegeargumente args;
  // Any weg other than these two exact words is refused before a dialog opens.
  if (*weg == "vorhanden")
    args.weg = Hinzufuegeweg::vorhanden;
  else if (*weg == "neu")
    args.weg = Hinzufuegeweg::neu;
  else
    return fehlschlag("weg: „neu“ oder „vorhanden“");
  args.name = name->value_or("");
  return args;
}

struct Suchargumente {
  std::string id;
};

Ergebnis<Suchargumente> such_argumente(const Aufruf& a) {
  auto id = arg_text(a, "id");
  if (!id) return std::move(id).fehler_nehmen();
  return Suchargumente{std::move(*id)};
}

}  // namespace

laufzeit::Aufgabe<Ergebnis<std::optional<std::string>>> ordner_dialog(Kontext& k, std::string titel,
                                                                     std::optional<std::string> start) {
  OrdnerAnfrage anfrage;
  anfrage.titel = std::move(titel);
  // A start that is not a directory is dropped, leaving anfrage.ordner unset.
  if (start && ist_ordner(*start)) anfrage.ordner = *start;
  Systemdienste* dienste = &k.dienste;
  // Named before the co_await (laufzeit/compilerfehler.hpp, rule 1).
  auto arbeit = [dienste, anfrage] { return dialog_ausfuehren(dienste, anfrage); };
  auto gewaehlt = co_await laufzeit::blockierend(std::move(arbeit));
  co_return gewaehlt;
}

Json hinzufuegen_nach_wahl(Kontext& k, Hinzufuegeweg weg, const std::string& name, const std::string& gewaehlt) {
  const Kontoort konto = konto_ort(k);
  Pruefkontext kontext = pruef_kontext(k);
  // The choice is checked as a new folder, so aktuell is cleared; the account folder and the
  // default folder join listen_ordner for the checks below.
  kontext.aktuell.reset();
  if (konto.pfad) kontext.listen_ordner.push_back({*konto.pfad, true});
  if (auto vorgabe = vorgabe_pfad(k.verzeichnisse)) kontext.listen_ordner.push_back({*vorgabe, true});
  const std::optional<std::string>& heim = k.verzeichnisse.heim;
  const std::uint64_t jetzt = jetzt_ms();
  Liste& liste = k.liste;
  {
    std::lock_guard sperre(liste.mutex);
    // An early refusal of a full list before any disk work; it is repeated under both locks below,
    // as the list may grow in between.
    if (liste.datei.ordner.size() >= LISTE_HOECHSTENS) return abgelehnt_ergebnis(abgelehnt(Grund::voll));
  }

  std::string pfad;
  std::optional<std::string> marken_id;
  std::optional<std::string> wolke;
  Befund befund;
  // vorhanden checks the chosen folder and reads its marker id, if any; neu checks name and place
  // and creates the folder, which has no marker id and so always becomes a fresh entry.
  if (weg == Hinzufuegeweg::vorhanden) {
    auto geprueft = ordner_pruefen(gewaehlt, kontext);
    if (auto* m = std::get_if<Meldung>(&geprueft)) return abgelehnt_ergebnis(*m);
    befund = std::get<Befund>(geprueft);
    pfad = befund.pfad;
    wolke = wolke_erkennen(pfad, heim);
    marken_id = marke_kennung(pfad);
  } else {
    auto ordnername = ordnername_pruefen(name);
    if (auto* m = std::get_if<Meldung>(&ordnername)) return abgelehnt_ergebnis(*m);
    auto ort = ort_pruefen(gewaehlt, std::get<std::string>(ordnername), kontext);
    if (auto* m = std::get_if<Meldung>(&ort)) return abgelehnt_ergebnis(*m);
    const std::string& neu = std::get<std::string>(ort);
    // mkdir's mode is reduced by the process umask; an existing folder fails with EEXIST and is
    // refused with the system's text.
    if (::mkdir(neu.c_str(), 0777) != 0) return abgelehnt_ergebnis(abgelehnt(Grund::anlegen, systemfehler(errno)));
    wolke = wolke_erkennen(neu, heim);
    pfad = kanonisch_oder_roh(neu);
  }

  // schreiber is taken before mutex, in the same order as in suchen_nach_wahl; both are held to
  // the end, so reading, disk writes and replacing liste.datei form one step.
  std::lock_guard schreiber(liste.schreiber);
  std::lock_guard sperre(liste.mutex);
  bool wieder = false;
  std::optional<std::string> id;
  std::size_t stelle = 0;
  // Three cases: no entry has this id, so the folder rejoins as a new entry under it; an entry has
  // it but lokal_wurzel is false, so that entry moves here; an entry has it and is in place, so
  // this copy gets a new id.
  if (marken_id) {
    auto& ordner = liste.datei.ordner;
    auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == *marken_id; });
    if (it == ordner.end()) {
      id = marken_id;
      wieder = true;
    } else if (!lokal_wurzel(*it)) {
      // The entry's folder is gone and this is it: re-attach the entry here.
      stelle = static_cast<std::size_t>(it - ordner.begin());
      // Changes go to a copy; liste.datei is replaced only after the marker write and the save
      // succeed, so a failure leaves it unchanged.
      Datei kopie = liste.datei;
      kopie.ordner[stelle].pfad = utf8_text(pfad);
      if (auto r = marke_liste_schreiben(pfad, *marken_id); !r) return abgelehnt_ergebnis(abgelehnt(Grund::marke, r.fehler()));
      if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
      liste.datei = std::move(kopie);
      wieder = true;
    }
    // else: a copy of a list folder that is still in place gets an id of its own
  }
  // Skipped only in the re-attach case (wieder true, id empty); e.g. no marker gives wieder false,
  // an unknown marker gives wieder true with id set, and both add an entry.
  if (!wieder || id) {
    if (liste.datei.ordner.size() >= LISTE_HOECHSTENS) return abgelehnt_ergebnis(abgelehnt(Grund::voll));
    Eintrag neu;
    neu.id = id ? *id : kennung_neu(liste.datei);
    neu.art = Eintragsart::lokal;
    // Falls back to the name Kelbo-Ordner when none can be taken from the path.
    neu.name = name_aus_pfad(pfad).value_or("Kelbo-Ordner");
    neu.pfad = utf8_text(pfad);
    neu.angelegt = jetzt;
    if (auto r = marke_liste_schreiben(pfad, neu.id); !r) return abgelehnt_ergebnis(abgelehnt(Grund::marke, r.fehler()));
    Datei kopie = liste.datei;
    kopie.ordner.push_back(std::move(neu));
    if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
    liste.datei = std::move(kopie);
    stelle = liste.datei.ordner.size() - 1;
  }

  auto ansicht = eintrag_ansicht(liste.datei.ordner[stelle], konto.pfad.value_or(""), konto.erreichbar, heim);
  // If building the view changed the entry, the list is saved again; a failure there is ignored
  // and the answer still goes out.
  if (ansicht.geaendert) (void)liste_speichern(liste, liste.datei);
  Json b = Json::object();
  b["dateien"] = befund.dateien;
  b["ordner"] = befund.ordner;
  b["gekuerzt"] = befund.gekuerzt;
  b["obsidian"] = befund.obsidian;
  b["kelbo"] = befund.kelbo;
  b["wieder"] = wieder;
  b["wolke"] = wolke ? Json(*wolke) : Json(nullptr);
  b["ausgelagert"] = 0;
  b["ausgelagert_bytes"] = 0;
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["eintrag"] = ansicht_json(ansicht.ansicht);
  j["befund"] = std::move(b);
  return j;
}

Json suchen_nach_wahl(Kontext& k, const std::string& id, const std::string& gewaehlt) {
  const Kontoort konto = konto_ort(k);
  const std::optional<std::string>& heim = k.verzeichnisse.heim;
  auto kanon = kanonisch(gewaehlt);
  // The choice must resolve to an existing directory, else it is refused as fehlt.
  if (!kanon || !ist_ordner(*kanon)) return abgelehnt_ergebnis(abgelehnt(Grund::fehlt));
  Liste& liste = k.liste;
  std::lock_guard schreiber(liste.schreiber);
  std::lock_guard sperre(liste.mutex);
  auto& ordner = liste.datei.ordner;
  // Only a local entry with exactly this id can be relocated; anything else is refused as unknown.
  auto it = std::find_if(ordner.begin(), ordner.end(), [&](const Eintrag& e) { return e.id == id && e.art == Eintragsart::lokal; });
  if (it == ordner.end()) return abgelehnt_ergebnis(meldung_unbekannt());
  // The folder's marker must carry this id, so an unmarked folder or another Kelbo folder cannot
  // take the entry's place.
  if (marke_kennung(*kanon) != id) return abgelehnt_ergebnis(abgelehnt(Grund::andere_marke));
  std::vector<Vergleichsordner> andere;
  if (konto.pfad) andere.push_back({*konto.pfad, true});
  // The account folder and the folders listenordner yields for this id are what the new place must
  // not overlap.
  for (auto& o : listenordner(liste.datei, id)) andere.push_back(std::move(o));
  if (auto m = ueberlappung_pruefen(*kanon, andere)) return abgelehnt_ergebnis(*m);
  const std::size_t stelle = static_cast<std::size_t>(it - ordner.begin());
  Datei kopie = liste.datei;
  kopie.ordner[stelle].pfad = utf8_text(*kanon);
  if (auto r = liste_speichern(liste, kopie); !r) return abgelehnt_ergebnis(meldung_speichern(r.fehler()));
  liste.datei = std::move(kopie);
  auto ansicht = eintrag_ansicht(liste.datei.ordner[stelle], konto.pfad.value_or(""), konto.erreichbar, heim);
  Json j = Json::object();
  j["abgebrochen"] = false;
  j["eintrag"] = ansicht_json(ansicht.ansicht);
  return j;
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_hinzufuegen(Kontext& k, Aufruf a) {
  auto args = hinzufuege_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  std::string titel;
  if (args->weg == Hinzufuegeweg::vorhanden) {
    titel = "Vorhandenen Ordner als Kelbo-Ordner öffnen";
  } else {
    auto geprueft = ordnername_pruefen(args->name);
    // For neu the name is checked before the dialog, so an invalid name is refused without asking
    // the user for a place.
    if (auto* m = std::get_if<Meldung>(&geprueft)) co_return abgelehnt_ergebnis(*m);
    titel = "Ort für den neuen Kelbo-Ordner wählen";
  }
  auto dialog = ordner_dialog(k, titel, dokumente(k));
  auto gewaehlt = co_await std::move(dialog);
  if (!gewaehlt) co_return std::move(gewaehlt).fehler_nehmen();
  if (!*gewaehlt) co_return abgebrochen_ergebnis();
  // Sperre is taken only after the dialog, so it is not held while the user chooses.
  auto sperre = co_await k.sperre.geteilt();
  // args and gewaehlt live in this frame, which stays suspended until the blocking work is done,
  // so the references hold.
  auto arbeit = [&k, &args, &gewaehlt] { return hinzufuegen_nach_wahl(k, args->weg, args->name, **gewaehlt); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_suchen(Kontext& k, Aufruf a) {
  auto args = such_argumente(a);
  if (!args) co_return std::move(args).fehler_nehmen();
  const std::string& id = args->id;
  std::optional<std::string> start;
  {
    std::lock_guard sperre(k.liste.mutex);
    for (const auto& e : k.liste.datei.ordner) {
      if (e.id != id || !e.pfad) continue;
      // The dialog starts at the parent of the entry's last path: e.g. /home/a/Notizen gives
      // /home/a, /Notizen gives /, and a path without a slash gives none; a missing parent falls
      // back to the documents folder.
      auto schnitt = e.pfad->rfind('/');
      if (schnitt != std::string::npos) {
        std::string eltern = schnitt == 0 ? "/" : e.pfad->substr(0, schnitt);
        if (ist_ordner(eltern)) start = eltern;
      }
      break;
    }
  }
  if (!start) start = dokumente(k);
  auto dialog = ordner_dialog(k, "Kelbo-Ordner suchen", start);
  auto gewaehlt = co_await std::move(dialog);
  if (!gewaehlt) co_return std::move(gewaehlt).fehler_nehmen();
  if (!*gewaehlt) co_return abgebrochen_ergebnis();
  auto sperre = co_await k.sperre.geteilt();
  auto arbeit = [&k, &id, &gewaehlt] { return suchen_nach_wahl(k, id, **gewaehlt); };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

}  // namespace kelbo

/*
 * Gives up a chosen data folder that cannot be reached. It first checks that a folder is chosen,
 * that it is unreachable and that it is clear of the default folder. It then creates and
 * canonicalises the default, tests writing there and counts its contents. Finally it records the
 * step in vermerke and verlassen, writes the configuration, and marks the default folder.
 */
#include "ordnerwahl/aufgeben.hpp"

#include <sys/stat.h>

#include "grund/atomar.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "grund/namen.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/wechsel.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {

namespace {

constexpr const char* TEXT_VORGABE_AM_ORT =
    "Die Vorgabe liegt am Ort des fehlenden Ordners — Kelbo kann dorthin nicht zurück.";

bool ueberlappen(const std::string& a, const std::string& b) {
  return ordner_gleich_oder_darin(a, b) || ordner_gleich_oder_darin(b, a);
}

}  // namespace

Ergebnis<Aufgegeben> aufgeben_ausfuehren(const std::string& pfad, Konfig k, const std::string& d) {
  if (!k.wurzel || nur_leerraum(*k.wurzel))
    return fehlschlag("Es ist kein eigener Ordner gewählt — Kelbo arbeitet schon in der Vorgabe.");
  const std::string w = *k.wurzel;
  if (wurzel_erreichbar(w))
    return fehlschlag(
        "Der gewählte Ordner ist erreichbar — aufgeben geht nur, wenn er fehlt. Zum Wechseln „Ordner wählen …“.");
  // The overlap test runs on the raw paths here and again after canonicalisation, since a link can
  // make the two meet only then.
  if (ueberlappen(d, w)) return fehlschlag(TEXT_VORGABE_AM_ORT);

  struct stat st {};
  // Whether the default already existed is recorded before ordner_mit_eltern may create it.
  const bool vorhanden = ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (auto r = ordner_mit_eltern(d); !r) return fehlschlag("Ordner " + utf8_text(d) + " nicht anlegbar: " + r.fehler());
  auto c = kanonisch(d);
  if (!c) return fehlschlag("Ordner " + utf8_text(d) + " nicht lesbar");
  if (ueberlappen(*c, w)) return fehlschlag(TEXT_VORGABE_AM_ORT);
  if (!schreibprobe(*c)) return fehlschlag("In " + utf8_text(*c) + " darf Kelbo nicht schreiben.");
  auto zahl = inhalt_zaehlen(*c);

  Vermerk v;
  v.nr = vermerk_nr(k.vermerke, jetzt_ms());
  v.art = "aufgeben";
  v.von = utf8_text(w);
  v.nach = utf8_text(*c);
  v.am = jetzt_s();

  k.v = 1;
  k.wurzel.reset();
  anhaengen_begrenzt(k.vermerke, v, VERMERKE_HOECHSTENS);
  verlassen_bereinigen(k.verlassen, w);
  anhaengen_begrenzt(k.verlassen, Verlassen{utf8_text(w), jetzt_s()}, VERLASSEN_HOECHSTENS);

  // The configuration is written before the marker, and a failed marker neither undoes nor fails
  // the step.
  if (auto r = konfig_schreiben(pfad, k); !r) return fehlschlag("Die Wahl ließ sich nicht speichern: " + r.fehler());
  (void)marke_setzen(*c, Markenstatus::aktiv, w, std::nullopt);

  Aufgegeben a;
  a.konfig = std::move(k);
  // inhalt counts files and folders together; for example, 3 files and 2 folders give 5.
  a.aufgabe = Aufgabedaten{*c, w, vorhanden, zahl.dateien + zahl.ordner, v};
  return a;
}

}  // namespace kelbo

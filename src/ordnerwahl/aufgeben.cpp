#include "ordnerwahl/aufgeben.hpp"

#include <sys/stat.h>

#include "grund/atomar.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "befehle/kontext.hpp"
#include "grund/verzeichnisse.hpp"
#include "ordner/beobachter.hpp"
#include "ordnerliste/liste.hpp"
#include "grund/namen.hpp"
#include "ordner/pfade.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/pruefung.hpp"
#include "ordnerwahl/wahl.hpp"
#include "ordnerwahl/wechsel.hpp"
#include "ordnerwahl/wurzeln.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {

namespace {

constexpr const char* TEXT_VORGABE_AM_ORT =
    "Die Vorgabe liegt am Ort des fehlenden Ordners — Kelbo kann dorthin nicht zurück.";

JsonGeordnet nicht_ok(const std::string& fehler) {
  JsonGeordnet j = JsonGeordnet::object();
  j["ok"] = false;
  j["fehler"] = fehler;
  return j;
}

bool ueberlappen(const std::string& a, const std::string& b) { return gleich_oder_darin(a, b) || gleich_oder_darin(b, a); }

}  // namespace

Ergebnis<Aufgegeben> aufgeben_ausfuehren(const std::string& pfad, Konfig k, const std::string& d) {
  if (!k.wurzel || nur_leerraum(*k.wurzel))
    return fehlschlag("Es ist kein eigener Ordner gewählt — Kelbo arbeitet schon in der Vorgabe.");
  const std::string w = *k.wurzel;
  if (wurzel_erreichbar(w))
    return fehlschlag(
        "Der gewählte Ordner ist erreichbar — aufgeben geht nur, wenn er fehlt. Zum Wechseln „Ordner wählen …“.");
  if (ueberlappen(d, w)) return fehlschlag(TEXT_VORGABE_AM_ORT);

  struct stat st {};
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

  if (auto r = konfig_schreiben(pfad, k); !r) return fehlschlag("Die Wahl ließ sich nicht speichern: " + r.fehler());
  (void)marke_setzen(*c, "aktiv", w, std::nullopt);

  Aufgegeben a;
  a.konfig = std::move(k);
  a.aufgabe = Aufgabedaten{*c, w, vorhanden, zahl.dateien + zahl.ordner, v};
  return a;
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_aufgeben(Kontext& k, Aufruf a) {
  auto bestaetigt = arg_text(a, "bestaetigt");
  if (!bestaetigt) co_return std::move(bestaetigt).fehler_nehmen();
  if (*bestaetigt != "aufgeben") co_return fehlschlag("Aufgeben braucht die Bestätigung");
  if (k.wahl.laeuft.exchange(true)) co_return fehlschlag(TEXT_WECHSEL_LAEUFT);

  Ergebnis<JsonGeordnet> antwort = JsonGeordnet();
  {
    auto sperre = co_await k.sperre.exklusiv();
    antwort = [&]() -> Ergebnis<JsonGeordnet> {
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
      auto r = aufgeben_ausfuehren(*k.wahl.pfad, std::move(kopie), *d);
      if (!r) return nicht_ok(r.fehler());
      {
        std::lock_guard g(k.wahl.konfig_mutex);
        k.wahl.konfig = r->konfig;
      }
      {
        std::lock_guard g(k.wahl.vorauswahl_mutex);
        k.wahl.vorauswahl.reset();
      }
      beobachter_neu(k.beobachter, k.ereignisse, r->aufgabe.pfad);
      const Aufgabedaten& af = r->aufgabe;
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
    }();
  }
  k.wahl.laeuft.store(false);
  if (!antwort) co_return std::move(antwort).fehler_nehmen();
  co_return Antwort(std::move(*antwort));
}

}  // namespace kelbo

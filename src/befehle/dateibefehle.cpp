/*
 * Implements the page's file commands on the active root. Each command pairs an argument reader
 * with a step from ordner/dateibefehle; unter_wurzel turns the step's typed result into an Antwort
 * and hands both to unter_wurzel_laufen, which reads the arguments, takes Sperre shared, passes
 * the epoch gate in wurzel_fuer_befehl and runs the step on the blocking pool.
 */
#include "befehle/dateibefehle.hpp"

#include <utility>
#include <variant>

#include "laufzeit/sperre.hpp"
#include "ordner/dateibefehle.hpp"
#include "ordner/kopfzeilen.hpp"
#include "befehle/wurzeln.hpp"
#include "ordnerliste/aktive_wurzel.hpp"
#include "ordnerliste/liste.hpp"

namespace kelbo {

namespace {

template <class T>
Ergebnis<Antwort> als_antwort(Ergebnis<T> e) {
  // Converts any Ergebnis<T> into Ergebnis<Antwort>: an error moves across unchanged, a value is
  // moved into the Antwort.
  if (!e) return std::move(e).fehler_nehmen();
  return std::move(*e);
}

}  // namespace

Ergebnis<PfadArgs> pfad_args(const Aufruf& a) {
  auto pfad = arg_text(a, "path");
  if (!pfad) return std::move(pfad).fehler_nehmen();
  // epoche may be absent; the reader yields an optional, and only its error ends the parse.
  auto epoche = arg_u64_opt(a, "epoche");
  if (!epoche) return std::move(epoche).fehler_nehmen();
  return PfadArgs{std::move(*pfad), *epoche};
}

Ergebnis<PfadArgs> schreib_args(const Aufruf& a) {
  auto pfad = schreibpfad(a);
  if (!pfad) return std::move(pfad).fehler_nehmen();
  // The epoch comes from the headers through kopf_epoche, whose result is taken directly as the
  // optional epoch.
  auto epoche = kopf_epoche(a);
  // The write step later takes the body out with std::get<Bytes>, so a call without a raw body is
  // refused here, before any lock is taken.
  if (!a.roh()) return fehlschlag("Erwartet die Datei als rohe Bytes");
  return PfadArgs{std::move(*pfad), epoche};
}

Ergebnis<UmbenennArgs> umbenenn_args(const Aufruf& a) {
  auto von = arg_text(a, "from");
  if (!von) return std::move(von).fehler_nehmen();
  auto nach = arg_text(a, "to");
  if (!nach) return std::move(nach).fehler_nehmen();
  auto epoche = arg_u64_opt(a, "epoche");
  if (!epoche) return std::move(epoche).fehler_nehmen();
  return UmbenennArgs{std::move(*von), std::move(*nach), *epoche};
}

Ergebnis<RmdirArgs> rmdir_args(const Aufruf& a) {
  auto pfad = arg_text(a, "path");
  if (!pfad) return std::move(pfad).fehler_nehmen();
  auto rekursiv = arg_bool_opt(a, "recursive");
  if (!rekursiv) return std::move(rekursiv).fehler_nehmen();
  auto epoche = arg_u64_opt(a, "epoche");
  if (!epoche) return std::move(epoche).fehler_nehmen();
  // recursive counts as false when absent.
  return RmdirArgs{std::move(*pfad), rekursiv->value_or(false), *epoche};
}

Ergebnis<Wurzel> wurzel_fuer_befehl(Kontext& k, std::optional<std::uint64_t> epoche) {
  // The caller's epoch goes to epoche_pruefen with the list's current epoche and gewechselt, each
  // loaded atomically; a refusal ends the command before the active root is looked up or opened.
  auto e = epoche_pruefen(k.liste.epoche.load(), k.liste.gewechselt.load(), epoche);
  if (!e) return std::move(e).fehler_nehmen();
  auto wurzel = aktive_wurzel(k);
  if (!wurzel) return std::move(wurzel).fehler_nehmen();
  return Wurzel::oeffnen(*wurzel);
}

namespace {

// A file command: its start under the root, then its step on that root.
template <class Args, class Schritt>
laufzeit::Aufgabe<Ergebnis<Antwort>> unter_wurzel(Kontext& k, Aufruf a, Ergebnis<Args> (*lesen)(const Aufruf&),
                                                  Schritt schritt) {
  // a and schritt are captured by reference; both sit in this coroutine's frame until the awaited
  // run below has finished.
  auto auf_wurzel = [&a, &schritt](Befehlsbeginn<Args>& u) { return als_antwort(schritt(u.wurzel, u.args, a)); };
  co_return co_await unter_wurzel_laufen(k, a, lesen, std::move(auf_wurzel));
}

}  // namespace

// The commands below differ only in their reader and step; only the write step looks at the call
// itself.
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_readdir(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &pfad_args,
                      [](const Wurzel& w, const PfadArgs& p, const Aufruf&) { return readdir_in(w, p.pfad); });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_stat(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &pfad_args,
                      [](const Wurzel& w, const PfadArgs& p, const Aufruf&) { return stat_in(w, p.pfad); });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_lesen(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &pfad_args,
                      [](const Wurzel& w, const PfadArgs& p, const Aufruf&) { return lesen_in(w, p.pfad); });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_schreiben(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &schreib_args, [](const Wurzel& w, const PfadArgs& p, const Aufruf& aufruf) {
    // std::get<Bytes> is backed by the raw-body check in schreib_args.
    return schreiben_in(w, p.pfad, std::get<Bytes>(aufruf.koerper));
  });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_mkdir(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &pfad_args,
                      [](const Wurzel& w, const PfadArgs& p, const Aufruf&) { return mkdir_in(w, p.pfad); });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_rename(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &umbenenn_args, [](const Wurzel& w, const UmbenennArgs& u, const Aufruf&) {
    return rename_in(w, u.von, u.nach);
  });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_loeschen(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &pfad_args,
                      [](const Wurzel& w, const PfadArgs& p, const Aufruf&) { return loeschen_in(w, p.pfad); });
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_rmdir(Kontext& k, Aufruf a) {
  return unter_wurzel(k, std::move(a), &rmdir_args, [](const Wurzel& w, const RmdirArgs& r, const Aufruf&) {
    return rmdir_in(w, r.pfad, r.rekursiv);
  });
}

}  // namespace kelbo

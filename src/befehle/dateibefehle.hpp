#pragma once
// The file commands of the page. Each body reads its arguments, takes `Sperre` shared,
// passes the epoch gate and then acts through the steps of ordner/dateibefehle.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/pfad.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// The arguments of a command on one path: {path, epoche?}.
struct PfadArgs {
  std::string pfad;
  std::optional<std::uint64_t> epoche;
};
Ergebnis<PfadArgs> pfad_args(const Aufruf& a);

// `ordner_schreiben`: the path and epoch come in headers, the file as the raw body.
Ergebnis<PfadArgs> schreib_args(const Aufruf& a);

// `ordner_rename`: {from, to, epoche?}.
struct UmbenennArgs {
  std::string von;
  std::string nach;
  std::optional<std::uint64_t> epoche;
};
Ergebnis<UmbenennArgs> umbenenn_args(const Aufruf& a);

// `ordner_rmdir`: {path, recursive?, epoche?}.
struct RmdirArgs {
  std::string pfad;
  bool rekursiv = false;
  std::optional<std::uint64_t> epoche;
};
Ergebnis<RmdirArgs> rmdir_args(const Aufruf& a);

// The epoch gate, then the active root opened; the caller holds `Sperre` shared.
Ergebnis<Wurzel> wurzel_fuer_befehl(Kontext& k, std::optional<std::uint64_t> epoche);

// What every file command starts from: its arguments, `Sperre` held shared, the active root.
template <class Args>
struct Befehlsbeginn {
  Args args;
  Sperre::Geteilt halt;
  Wurzel wurzel;
};

// Reads the arguments, then takes the lock, passes the epoch gate and runs the step on the root,
// in that order. The gate (which looks at the folder) and the step run on the blocking pool: a
// disk that hangs holds one of its threads, never a worker.
template <class Args, class Schritt>
auto unter_wurzel_laufen(Kontext& k, const Aufruf& a, Ergebnis<Args> (*lesen)(const Aufruf&), Schritt schritt)
    -> laufzeit::Aufgabe<std::invoke_result_t<Schritt&, Befehlsbeginn<Args>&>> {
  using R = std::invoke_result_t<Schritt&, Befehlsbeginn<Args>&>;
  auto args = lesen(a);
  if (!args) co_return R(std::move(args).fehler_nehmen());
  auto halt = co_await k.sperre.geteilt();
  auto arbeit = [&k, &args, &halt, &schritt]() -> R {
    auto w = wurzel_fuer_befehl(k, args->epoche);
    if (!w) return std::move(w).fehler_nehmen();
    Befehlsbeginn<Args> u{std::move(*args), std::move(halt), std::move(*w)};
    return schritt(u);
  };
  co_return co_await laufzeit::blockierend(std::move(arbeit));
}

laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_readdir(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_stat(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_lesen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_schreiben(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_mkdir(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_rename(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_loeschen(Kontext& k, Aufruf a);
laufzeit::Aufgabe<Ergebnis<Antwort>> befehl_ordner_rmdir(Kontext& k, Aufruf a);

}  // namespace kelbo

#pragma once
// `ordner_lesen` and `ordner_schreiben` with the file's bytes moved by the web process: the same
// arguments, checks, lock and texts as the bridge path, split where the bytes travel.
#include <memory>
#include <string_view>

#include "befehle/kontext.hpp"
#include "grund/ergebnis.hpp"
#include "laufzeit/laufzeit.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/weitergabe.hpp"

namespace kelbo {

// The target opened for reading; `Sperre` stays held shared until the object is finished or gone.
laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_lesen(Kontext& k, Aufruf a);
// A fresh temporary file beside the target, open for writing; finishing renames it over the
// target and answers {"size", "mtime"}, anything else removes it.
laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_schreiben(Kontext& k, Aufruf a);

// True for the names of the two commands above.
bool direkt_befehl(std::string_view name);
// True for the one of them whose call brings the file's bytes along.
bool direkt_schreibt(std::string_view name);

// True for the two commands above (the answer then goes to `ziel`), false for any other name.
bool direkt_handler(Kontext& k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel);

}  // namespace kelbo

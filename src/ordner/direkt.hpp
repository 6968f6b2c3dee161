#pragma once
// What a file transfer by the web process holds while the bytes travel: the file and `Sperre`
// shared, both given up when the transfer is finished or dropped.
#include <memory>

#include "grund/deskriptor.hpp"
#include "laufzeit/sperre.hpp"
#include "ordner/dateibefehle.hpp"
#include "rahmen/kern/weitergabe.hpp"

namespace kelbo {

// The target opened for reading; finishing answers null.
std::unique_ptr<Weitergabe> lesegabe(Sperre::Geteilt halt, Deskriptor datei);
// A fresh temporary file beside the target, open for writing; finishing renames it over the
// target and answers {"size", "mtime"}, anything else removes it.
std::unique_ptr<Weitergabe> schreibgabe(Sperre::Geteilt halt, Schreibplatz platz);

}  // namespace kelbo

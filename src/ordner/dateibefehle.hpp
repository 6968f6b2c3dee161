#pragma once
// The steps of the page's eight file commands against an open root. They act only through
// descriptors opened beneath it, so a folder swapped for a link cannot lead outside.
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "grund/deskriptor.hpp"
#include "grund/ergebnis.hpp"
#include "ordner/pfad.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// `ordner_lesen` of a FIFO, a socket or a device.
inline constexpr std::string_view TEXT_KEINE_DATEI = "ist keine gewöhnliche Datei";

// {"name", "type", "size", "mtime", "ctime"}; ctime is the birth time, 0 when unknown.
Json dateieintrag(const std::string& name, const struct statx& st);

// Milliseconds of a file time; 0 before the epoch.
std::uint64_t zeit_ms(const struct statx_timestamp& t);

// The commands' own steps against an open root.
Ergebnis<Json> readdir_in(const Wurzel& w, std::string_view pfad);
Ergebnis<Json> stat_in(const Wurzel& w, std::string_view pfad);
Ergebnis<Bytes> lesen_in(const Wurzel& w, std::string_view pfad);
Ergebnis<Json> schreiben_in(const Wurzel& w, std::string_view pfad, std::span<const std::uint8_t> daten);
Ergebnis<Json> mkdir_in(const Wurzel& w, std::string_view pfad);
Ergebnis<Json> rename_in(const Wurzel& w, std::string_view von, std::string_view nach);
Ergebnis<Json> loeschen_in(const Wurzel& w, std::string_view pfad);
Ergebnis<Json> rmdir_in(const Wurzel& w, std::string_view pfad, bool rekursiv);

// Reading: the target opened for reading, only when it is a regular file ("ist ein Ordner" for
// a directory).
Ergebnis<Deskriptor> datei_oeffnen_unter(const Wurzel& w, const Ziel& z);

// Writing: a temporary file beside the target, then renamed over it. Where the file system
// allows, the file has no name until it is complete.
struct Schreibplatz {
  Deskriptor ordner;  // the target's folder
  Deskriptor datei;   // the temporary file, open for writing
  std::string temp;   // its name; empty while it has none
  std::string name;
  Deskriptor ersetzt;  // what lay under the name before: its pages are freed when this goes
};
Ergebnis<Schreibplatz> temp_anlegen(const Wurzel& w, const Ziel& z);
// Renames the temporary file over the target: {"size", "mtime"} of the target.
Ergebnis<Json> temp_einsetzen(Schreibplatz& p);
void temp_verwerfen(Schreibplatz& p);

}  // namespace kelbo

#pragma once
// Single files that the page hands to the user: saved where the user picks in the system's save
// dialog, or written into the cache and opened with the desktop's default application.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo {

class Systemdienste;
struct Verzeichnisse;

inline constexpr const char* ROHE_BYTES_ERWARTET = "Erwartet die Datei als rohe Bytes";
inline constexpr const char* ERSATZ_DATEINAME = "kelbo-datei";
inline constexpr const char* OEFFNEN_ORDNER = "Oeffnen";

// The answer of both commands: {ok: true, abgebrochen, datei}.
struct Dateiergebnis {
  bool abgebrochen = false;
  std::optional<std::string> datei;
};
Json dateiergebnis_json(const Dateiergebnis& e);

// The suggested name of the header "x-kelbo-name" as a safe file name: never empty, never a path.
std::string dateiname_saeubern(const Aufruf& a);

// The raw body, or the refusal "Erwartet die Datei als rohe Bytes" for a JSON body.
Ergebnis<Bytes> rohe_bytes(Koerper koerper);

// Replaces the file as `datei_ersetzen` does: beside it and renamed over it where its folder
// allows, so a failure leaves the old file as it was, else where it lies; a new file gets 0o666
// before the umask.
Ergebnis<void> datei_schreiben(const std::string& pfad, const Bytes& bytes);

// The save dialog starts in `download` when given.
laufzeit::Aufgabe<Ergebnis<Dateiergebnis>> datei_speichern(Systemdienste& dienste, Aufruf a,
                                                          std::optional<std::string> download);
Ergebnis<Dateiergebnis> datei_oeffnen(Systemdienste& dienste, const Verzeichnisse& v, Aufruf a);

}  // namespace kelbo

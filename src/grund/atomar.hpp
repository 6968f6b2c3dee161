#pragma once
// The all-or-nothing write of the state files.
#include <cstdint>
#include <string>
#include <string_view>

#include "grund/ergebnis.hpp"

namespace kelbo {

// The process-wide counter of temporary names: starts at 0, each call takes the next value.
std::uint64_t tempnummer();

// ".kelbo-tmp-{pid}-{tempnummer()}"
std::string tempname();

// Creates the missing parent folders (0o777), writes a temporary file beside the target
// (0o666), syncs it and renames it over the target. On failure the target is as it was and the
// temporary file is removed; a process killed before the rename leaves no temporary file, where
// the file system has files without a name. Texts: "kein Elternordner", else "{} (os error {})".
Ergebnis<void> atomar_schreiben(const std::string& ziel, std::string_view inhalt);

// The same for a file of the user's: no parent folders are created, a final symbolic link is
// followed, and a file that is replaced keeps its owner and permission bits. A file that a
// rename would change (it has further hard links, or another owner that the writer cannot give
// a new file) or that cannot be renamed over (nothing may be made in its folder, a file mounted
// onto its name) is overwritten where it lies; a failure may then leave it part written.
Ergebnis<void> datei_ersetzen(const std::string& pfad, std::string_view inhalt);

// Like `mkdir -p` with mode 0o777; an existing directory is success.
Ergebnis<void> ordner_mit_eltern(const std::string& pfad);

}  // namespace kelbo

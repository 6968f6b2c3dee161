#pragma once
// Start-up loading of the folder choice and the folder list (setup steps 5 and 7).
#include <cstdint>
#include <memory>

namespace kelbo {

struct Wahl;
struct Liste;
struct Verzeichnisse;

// "ordner.json": an unreadable or missing file gives the default Konfig, silently.
std::unique_ptr<Wahl> wahl_laden(const Verzeichnisse& v);

// "ordnerliste.json": repaired, an unparseable file set aside as "{name}.kaputt-{ms}", the open
// entry checked against the account's folder, written at most once. Needs the loaded Wahl.
std::unique_ptr<Liste> liste_laden(const Verzeichnisse& v, Wahl& wahl);
std::unique_ptr<Liste> liste_laden(const Verzeichnisse& v, Wahl& wahl, std::uint64_t jetzt_ms);

}  // namespace kelbo

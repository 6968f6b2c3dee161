#pragma once
// The two gates of every file command: the epoch of the page and the path beneath the open
// data folder. Everything a file command touches is reached through descriptors opened
// beneath the root, so that a folder swapped for a symbolic link between the check and the
// act cannot lead outside it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grund/deskriptor.hpp"
#include "grund/ergebnis.hpp"

namespace kelbo {

inline constexpr std::string_view TEXT_GEWECHSELT =
    "gewechselt: Ein anderer Kelbo-Ordner ist jetzt offen — diese Seite muss neu laden.";
inline constexpr std::string_view TEXT_AUSSERHALB = "Pfad außerhalb des Ordners";
inline constexpr std::string_view TEXT_VERKNUEPFUNG = "Symbolische Verknüpfungen fasst Kelbo nicht an";

// The epoch and the switched flag as the folder list holds them.
Ergebnis<void> epoche_pruefen(std::uint64_t aktuell, bool gewechselt, std::optional<std::uint64_t> epoche);

// The components of a page path after the checks that need no disk: "Pfad nicht erlaubt: {}",
// "Name zu lang", "Pfad zu tief". Empty for the root.
Ergebnis<std::vector<std::string>> pfad_zerlegen(std::string_view seitenpfad);

// The open data folder: its canonical path and a descriptor on it.
class Wurzel {
 public:
  // A root that cannot be opened any more, or that now holds a symbolic link anywhere along its
  // path, counts as vanished: "Pfad außerhalb des Ordners".
  static Ergebnis<Wurzel> oeffnen(const std::string& kanonisch);

  const std::string& pfad() const { return pfad_; }
  const std::vector<std::string>& teile() const { return teile_; }
  int fd() const { return fd_.get(); }
  // Still the folder that was opened, under its path.
  bool besteht() const;

 private:
  std::string pfad_;
  std::vector<std::string> teile_;
  Deskriptor fd_;
  dev_t geraet_ = 0;
  ino_t knoten_ = 0;
};

// A resolved target: the root with the page path's components appended, not canonicalised.
struct Ziel {
  std::string pfad;
  std::vector<std::string> teile;

  bool ist_wurzel() const { return teile.empty(); }
  std::span<const std::string> eltern() const {
    return std::span<const std::string>(teile).first(teile.empty() ? 0 : teile.size() - 1);
  }
  const std::string& name() const { return teile.back(); }
};

Ergebnis<Ziel> pfad_aufloesen(const Wurzel& wurzel, std::string_view seitenpfad);
// The same against a root given by its canonical path.
Ergebnis<Ziel> pfad_aufloesen(const std::string& wurzel, std::string_view seitenpfad);

// Opens components beneath the root, following symbolic links only while they stay inside it;
// the last component is followed only when asked. `flags` are open flags (O_PATH, O_RDONLY,
// O_DIRECTORY, ...). Failure is an errno; EXDEV means the way leaves the root.
struct Geoeffnet {
  Deskriptor fd;
  int fehler = 0;
  explicit operator bool() const { return static_cast<bool>(fd); }
};
Geoeffnet unter_oeffnen(const Wurzel& wurzel, std::span<const std::string> teile, bool letzten_folgen,
                        int flags);

// Creates every missing level beneath the root (mode 0o777) and answers a descriptor on the
// deepest one. An existing directory counts as success.
Ergebnis<Deskriptor> ordner_anlegen_unter(const Wurzel& wurzel, std::span<const std::string> teile);

// The error text of a failed open beneath the root.
std::string oeffnungsfehler(int fehler);

// For tests: resolve by the component walk even where openat2 exists.
void nur_schrittweise(bool an);

}  // namespace kelbo

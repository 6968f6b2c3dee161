/*
 * Works out the per-user directories from the environment alone. heimverzeichnis prefers HOME and
 * falls back to the user database. xdg_basis takes an absolute XDG variable, or else joins home
 * with the default subpath. verzeichnisse_ermitteln appends KENNUNG to each base and puts the log
 * under the local data directory.
 */
#include "grund/verzeichnisse.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "grund/kennung.hpp"

namespace kelbo {

std::optional<std::string> heimverzeichnis() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  long groesse = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it knows no limit, hence the fixed fallback size.
  std::vector<char> puffer(groesse > 0 ? static_cast<std::size_t>(groesse) : 16384);
  passwd pw{};
  passwd* treffer = nullptr;
  // getpwuid_r also returns 0 when no entry exists and then leaves treffer null.
  if (getpwuid_r(getuid(), &pw, puffer.data(), puffer.size(), &treffer) == 0 && treffer &&
      treffer->pw_dir && *treffer->pw_dir)
    return std::string(treffer->pw_dir);
  return std::nullopt;
}

std::optional<std::string> xdg_basis(const char* variable, const char* unter_heim) {
  // A relative value is ignored just like an unset one.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
  auto heim = heimverzeichnis();
  if (!heim) return std::nullopt;
  return *heim + "/" + unter_heim;
}

Verzeichnisse verzeichnisse_ermitteln() {
  Verzeichnisse v;
  v.heim = heimverzeichnis();
  auto mit_kennung = [](std::optional<std::string> basis) -> std::optional<std::string> {
    if (!basis) return std::nullopt;
    return *basis + "/" + KENNUNG;
  };
  // With XDG_CONFIG_HOME unset and HOME=/h, this gives "/h/.config/" plus KENNUNG.
  v.konfig = mit_kennung(xdg_basis("XDG_CONFIG_HOME", ".config"));
  v.daten = mit_kennung(xdg_basis("XDG_DATA_HOME", ".local/share"));
  // lokal copies daten, so when daten has no value, lokal and log have none either.
  v.lokal = v.daten;
  v.cache = mit_kennung(xdg_basis("XDG_CACHE_HOME", ".cache"));
  if (v.lokal) v.log = *v.lokal + "/logs";
  return v;
}

}  // namespace kelbo

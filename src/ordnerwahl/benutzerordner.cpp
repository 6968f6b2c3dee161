#include "ordnerwahl/benutzerordner.hpp"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "grund/verzeichnisse.hpp"

namespace kelbo {

namespace {

std::string_view ohne_raum(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One quoted assignment of the file, in file order: the name before "=", the value unquoted
// and unescaped.
struct Zuweisung {
  std::string name;
  std::string wert;
};

std::vector<Zuweisung> zuweisungen_lesen(std::ifstream& ein) {
  std::vector<Zuweisung> alle;
  std::string zeile;
  while (std::getline(ein, zeile)) {
    std::string_view z = ohne_raum(zeile);
    if (z.empty() || z.front() == '#') continue;
    auto gleich = z.find('=');
    if (gleich == std::string_view::npos) continue;
    std::string_view w = ohne_raum(z.substr(gleich + 1));
    if (w.size() < 2 || w.front() != '"' || w.back() != '"') continue;
    w = w.substr(1, w.size() - 2);
    std::string wert;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '\\' && i + 1 < w.size()) ++i;
      wert += w[i];
    }
    alle.push_back({std::string(ohne_raum(z.substr(0, gleich))), std::move(wert)});
  }
  return alle;
}

bool gleich(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool vor(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The file as last read, kept while its path and status stay the same.
struct Abschrift {
  std::string pfad;
  struct stat status {};
  std::vector<Zuweisung> zuweisungen;
  bool gilt = false;
};

std::mutex abschrift_mutex;
Abschrift abschrift;

bool unveraendert(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && gleich(a.st_mtim, b.st_mtim) &&
         gleich(a.st_ctim, b.st_ctim);
}

std::optional<std::vector<Zuweisung>> zuweisungen(const std::string& pfad) {
  struct stat st;
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  std::lock_guard sperre(abschrift_mutex);
  if (abschrift.gilt && abschrift.pfad == pfad && unveraendert(abschrift.status, st)) return abschrift.zuweisungen;
  // File times come from the coarse clock: a change within the tick of this read would leave
  // them as they are, so the copy counts only once they are older than the read.
  timespec beginn{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &beginn);
  std::ifstream ein(pfad);
  if (!ein) return std::nullopt;
  abschrift.pfad = pfad;
  abschrift.status = st;
  abschrift.zuweisungen = zuweisungen_lesen(ein);
  abschrift.gilt = vor(st.st_mtim, beginn) && vor(st.st_ctim, beginn);
  return abschrift.zuweisungen;
}

}  // namespace

std::optional<std::string> benutzerordner(std::string_view schluessel) {
  return benutzerordner(schluessel, heimverzeichnis());
}

std::optional<std::string> benutzerordner(std::string_view schluessel, const std::optional<std::string>& heim) {
  auto basis = xdg_basis("XDG_CONFIG_HOME", ".config");
  if (!basis) return std::nullopt;
  auto alle = zuweisungen(*basis + "/user-dirs.dirs");
  if (!alle) return std::nullopt;
  const std::string name = "XDG_" + std::string(schluessel) + "_DIR";
  std::optional<std::string> gefunden;
  for (const Zuweisung& z : *alle) {
    if (z.name != name) continue;
    std::string wert = z.wert;
    if (wert.rfind("$HOME", 0) == 0 && (wert.size() == 5 || wert[5] == '/')) {
      if (!heim) continue;
      wert = *heim + wert.substr(5);
    } else if (wert.empty() || wert.front() != '/') {
      continue;
    }
    while (wert.size() > 1 && wert.back() == '/') wert.pop_back();
    gefunden = wert;  // the last line for a key wins, as in a shell
  }
  return gefunden;
}

}  // namespace kelbo

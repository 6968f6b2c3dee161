/*
 * Decides whether two folder paths name the same folder, or whether one lies inside the other. It
 * compares a normalised text form first and then falls back to device and inode from stat, so bind
 * mounts and second mounts still match. It also canonicalises paths with realpath and tags a path
 * with a cloud-storage name by where it sits under the home folder.
 */
#include "ordner/pfade.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "grund/utf8.hpp"

namespace kelbo {

// Example: "a\\b//" becomes "a/b", and the root "/" becomes the empty string.
std::string vergleichsform(std::string_view pfad) {
  std::string f = utf8_text(pfad);
  for (char& c : f)
    if (c == '\\') c = '/';
  while (!f.empty() && f.back() == '/') f.pop_back();
  return f;
}

bool gleich_oder_darin(std::string_view a, std::string_view b) {
  std::string fa = vergleichsform(a), fb = vergleichsform(b);
  if (fa == fb) return true;
  // The separator check keeps a sibling with a longer name out: "/h/Docs2" is not inside
  // "/h/Docs", but "/h/Docs/x" is. With b as "/", fb is empty, so every absolute a matches.
  return fa.size() > fb.size() && fa.compare(0, fb.size(), fb) == 0 && fa[fb.size()] == '/';
}

namespace {

std::optional<std::pair<dev_t, ino_t>> kennung(const std::string& pfad) {
  struct stat st;
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

bool derselbe_ordner(const std::string& a, const std::string& b) {
  if (vergleichsform(a) == vergleichsform(b)) return true;
  auto ka = kennung(a);
  // Requiring ka means two paths that both fail to stat never count as the same folder.
  return ka && ka == kennung(b);
}

bool ordner_gleich_oder_darin(const std::string& a, const std::string& b) {
  if (gleich_oder_darin(a, b)) return true;
  auto kb = kennung(b);
  if (!kb) return false;
  std::string p = a;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Walks a upward one component at a time and compares each level with b. For example, "/m/x/y"
  // checks "/m/x/y", "/m/x", "/m", then "/" and stops. A relative path stops after its first
  // component.
  while (!p.empty()) {
    if (kennung(p) == kb) return true;
    auto schnitt = p.find_last_of('/');
    if (schnitt == std::string::npos || p == "/") break;
    p = schnitt == 0 ? "/" : p.substr(0, schnitt);
  }
  return false;
}

std::optional<std::string> kanonisch(const std::string& pfad) {
  if (pfad.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(pfad.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

std::string kanonisch_oder_roh(const std::string& pfad) { return kanonisch(pfad).value_or(pfad); }

std::optional<std::string> wolke_erkennen(const std::string& pfad, const std::optional<std::string>& heim) {
  if (!heim) return std::nullopt;
  const std::string& h = *heim;
  // Order matters: Mobile Documents is tested first, then the CloudStorage folder, and only then
  // the fixed folder names directly under home.
  if (gleich_oder_darin(pfad, h + "/Library/Mobile Documents")) return "icloud";
  const std::string speicher = h + "/Library/CloudStorage";
  if (gleich_oder_darin(pfad, speicher)) {
    std::string form = vergleichsform(pfad), basis = vergleichsform(speicher);
    // Example: ".../Library/CloudStorage/OneDrive-Personal/Notes" gives rest
    // "OneDrive-Personal/Notes" and erstes "onedrive-personal", hence "onedrive". The storage
    // folder itself leaves erstes empty and yields "cloud".
    std::string rest = form.size() > basis.size() ? form.substr(basis.size() + 1) : std::string();
    std::string erstes = rest.substr(0, rest.find('/'));
    for (char& c : erstes)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto hat = [&](const char* s) { return erstes.find(s) != std::string::npos; };
    if (hat("clouddocs") || hat("icloud") || hat("mobile documents")) return "icloud";
    if (hat("onedrive")) return "onedrive";
    if (hat("dropbox")) return "dropbox";
    if (hat("google") || hat("drivefs")) return "google";
    return "cloud";
  }
  static const std::pair<const char*, const char*> ordner[] = {
      {"Dropbox", "dropbox"}, {"OneDrive", "onedrive"}, {"Google Drive", "google"},
      {"iCloudDrive", "icloud"}, {"Nextcloud", "cloud"}};
  for (const auto& [name, marke] : ordner)
    if (gleich_oder_darin(pfad, h + "/" + name)) return std::string(marke);
  return std::nullopt;
}

}  // namespace kelbo

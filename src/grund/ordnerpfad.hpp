#pragma once
// Folders by their path.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelbo {

// A folder, or a link that leads to one.
inline bool ist_ordner(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds the path, by its text alone: slashes at its end are passed over, as
// are those that end the parent. "" for a bare name; none for "" and "/".
inline std::optional<std::string> elternordner(std::string_view pfad) {
  while (pfad.size() > 1 && pfad.back() == '/') pfad.remove_suffix(1);
  if (pfad.empty() || pfad == "/") return std::nullopt;
  auto schnitt = pfad.rfind('/');
  if (schnitt == std::string_view::npos) return std::string();
  std::string_view e = pfad.substr(0, schnitt);
  while (e.size() > 1 && e.back() == '/') e.remove_suffix(1);
  return std::string(e.empty() ? "/" : e);
}

}  // namespace kelbo

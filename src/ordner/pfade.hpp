#pragma once
// Path comparison and the cloud tag.
#include <optional>
#include <string>
#include <string_view>

namespace kelbo {

// As text (invalid UTF-8 as U+FFFD), backslashes as "/", trailing "/" removed.
std::string vergleichsform(std::string_view pfad);
// a is b or lies inside b; byte for byte, case-sensitive.
bool gleich_oder_darin(std::string_view a, std::string_view b);
// One folder under two paths (a bind mount, a second mount of the same disk) has one device
// and inode: the same folder, equal comparison forms or not.
bool derselbe_ordner(const std::string& a, const std::string& b);
// gleich_oder_darin, or a itself or a folder above it (by its path) is the same folder as b.
bool ordner_gleich_oder_darin(const std::string& a, const std::string& b);
std::optional<std::string> kanonisch(const std::string& pfad);
std::string kanonisch_oder_roh(const std::string& pfad);

// "icloud", "onedrive", "dropbox", "google", "cloud" or none.
std::optional<std::string> wolke_erkennen(const std::string& pfad, const std::optional<std::string>& heim);

}  // namespace kelbo

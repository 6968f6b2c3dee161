#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kelbo {

// The XDG user folder of a key such as "DOCUMENTS" or "DOWNLOAD", from user-dirs.dirs in
// $XDG_CONFIG_HOME (else ~/.config); none when it is not configured. "$HOME/..." is expanded
// with `heim`; a "$HOME" entry without a home folder counts as not configured.
std::optional<std::string> benutzerordner(std::string_view schluessel);
std::optional<std::string> benutzerordner(std::string_view schluessel, const std::optional<std::string>& heim);

}  // namespace kelbo

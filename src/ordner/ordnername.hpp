#pragma once
// The name of a new data folder, made safe for every file system the folder may travel to.
#include <string>
#include <string_view>
#include <variant>

#include "grund/meldung.hpp"

namespace kelbo {

Meldung meldung_ordnername();
// The folder name, or the refusal with code "name".
std::variant<std::string, Meldung> ordnername_pruefen(std::string_view name);

}  // namespace kelbo

#pragma once
// The window's three hooks over the navigation policy, kept apart from the display headers.
#include <string_view>

#include "rahmen/kern/anfrageart.hpp"

namespace kelbo {
class Systemdienste;
bool haken_navigation(std::string_view adresse, Systemdienste& dienste);
void haken_neues_fenster(std::string_view adresse, Systemdienste& dienste);
rahmen::Anfrageentscheid haken_berechtigung(rahmen::Anfrageart art);
}  // namespace kelbo

#pragma once
// The application's permission table: its own manifest beside the framework's, and what window
// "main" is granted.
#include <vector>

#include "rahmen/kern/berechtigungen.hpp"

namespace kelbo {

// Manifest key of the application's own permissions.
inline constexpr const char* ANWENDUNGS_MANIFEST = "kelbo";

// Every manifest, ordered by key.
std::vector<Manifest> berechtigungs_manifeste();
Berechtigungstabelle berechtigungstabelle_bauen();

}  // namespace kelbo

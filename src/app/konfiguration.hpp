#pragma once
// The application's own context: its identity, its pages' settings and its permission table.
#include "rahmen/kern/konfiguration.hpp"

namespace kelbo {

// Builds the record from constants and the given table; no environment, clock or disk.
Anwendungskontext build_generated_context(AssetTabelle assets);

}  // namespace kelbo

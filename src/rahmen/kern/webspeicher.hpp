#pragma once
// Where the web engine keeps the page's website data (IndexedDB, local storage), and the layout
// it writes there. The display layer creates its website data manager with
//   "base-data-directory"  = webspeicher_daten(verzeichnisse)
//   "base-cache-directory" = webspeicher_cache(verzeichnisse)
// and sets no other directory property: with a base data directory alone the engine (WebKitGTK
// 2.50, API 4.1) writes the layout below, which the storage guard counts. When a directory
// cannot be determined, the display layer makes the data manager ephemeral.
#include <optional>
#include <string>

#include "grund/verzeichnisse.hpp"

namespace kelbo {

// The application's local-data directory itself.
inline std::optional<std::string> webspeicher_daten(const Verzeichnisse& v) { return v.lokal; }

// The engine's caches: a folder of their own in the application's cache directory.
inline std::optional<std::string> webspeicher_cache(const Verzeichnisse& v) {
  if (!v.cache) return std::nullopt;
  return *v.cache + "/webkit";
}

// The layout under the base data directory, as the engine writes it:
//   databases/indexeddb/v1/{origin}/{hash of the database name}/IndexedDB.sqlite3
//   localstorage/{origin}.localstorage
// where {origin} is "{scheme}_{host}_{port}", port 0 for the scheme's default:
// "kelbo_localhost_0" for the page.
inline constexpr const char* WEBSPEICHER_IDB = "databases/indexeddb/v1";
inline constexpr const char* WEBSPEICHER_IDB_DATEI = "IndexedDB.sqlite3";
inline constexpr const char* WEBSPEICHER_LOCAL = "localstorage";
inline constexpr const char* WEBSPEICHER_LOCAL_ENDUNG = ".localstorage";

}  // namespace kelbo

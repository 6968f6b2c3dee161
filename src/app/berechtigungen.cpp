/*
 * Builds the permission table: berechtigungs_manifeste joins the framework manifests with one
 * application manifest naming every registered command, sorted by key; berechtigungstabelle_bauen
 * turns them into a table, then grants window "main" each command plus the two event commands.
 */
#include "app/berechtigungen.hpp"

#include <algorithm>
#include <string>

#include "befehle/befehle.hpp"

namespace kelbo {

std::vector<Manifest> berechtigungs_manifeste() {
  std::vector<std::string> namen;
  for (const auto& b : befehle()) namen.emplace_back(b.name);
  std::vector<Manifest> alle = rahmen_manifeste();
  alle.push_back(befehls_manifest(ANWENDUNGS_MANIFEST, namen));
  // Sorting by key gives one order whatever order rahmen_manifeste returns; std::sort is not
  // stable, so equal keys keep no fixed order.
  std::sort(alle.begin(), alle.end(), [](const Manifest& a, const Manifest& b) { return a.schluessel < b.schluessel; });
  return alle;
}

Berechtigungstabelle berechtigungstabelle_bauen() {
  Berechtigungstabelle t = tabelle_aus(berechtigungs_manifeste());
  // The capability of window "main": every command of the table and the two event commands.
  for (const auto& b : befehle()) t.erlaubt[std::string(b.name)].push_back(lokal_fuer_main());
  // push_back appends, so a name already present keeps its earlier grants and gains this one.
  t.erlaubt[std::string(EREIGNIS_ABONNIEREN)].push_back(lokal_fuer_main());
  t.erlaubt[std::string(EREIGNIS_ABBESTELLEN)].push_back(lokal_fuer_main());
  return t;
}

}  // namespace kelbo

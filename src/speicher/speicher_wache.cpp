/*
 * Counts what the web engine stored for the asset scheme under the local-data directory,
 * recognising three layouts: per-origin folders under "Default", the engine's own directories, or
 * a bounded walk for anything else. `speicher_wache_pruefen` takes this count at start-up and
 * reads the previous state from "speicher-wache.json" in the data directory. When the earlier
 * count had IndexedDB databases, the new count has none and the folder is unchanged, it writes a
 * loss line to stderr and to "speicher-wache.log". It then rewrites the state file with the new
 * count on every start.
 */
#include "speicher/speicher_wache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "grund/deskriptor.hpp"
#include "grund/schreiben.hpp"
#include "grund/json.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/webspeicher.hpp"

namespace kelbo {

namespace fs = std::filesystem;

namespace {

// Saturating add: 4294967290 plus 10 gives 4294967295 instead of wrapping around.
void hinzuzaehlen(std::uint32_t& idb, std::uint64_t n) {
  std::uint64_t summe = idb + n;
  idb = summe > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(summe);
}

bool ist_verzeichnis(const fs::path& p) {
  std::error_code f;
  return fs::is_directory(p, f);
}

bool ist_datei(const fs::path& p) {
  std::error_code f;
  return fs::is_regular_file(p, f);
}

// Calls f for each entry of p that can be read; nothing when p cannot be listed.
template <class F>
void eintraege(const fs::path& p, F f) {
  // Errors in opening or advancing the iterator end the walk quietly, keeping whatever entries
  // were already passed to f.
  std::error_code fehler;
  fs::directory_iterator it(p, fehler);
  if (fehler) return;
  for (fs::directory_iterator ende; it != ende; it.increment(fehler)) {
    if (fehler) return;
    f(*it);
  }
}

// Appends to `inhalt`; returns false when the file cannot be opened or a read error occurs.
bool datei_lesen(const fs::path& p, std::string& inhalt) {
  std::FILE* d = std::fopen(p.c_str(), "rb");
  if (!d) return false;
  char puffer[4096];
  std::size_t n;
  while ((n = std::fread(puffer, 1, sizeof puffer, d)) > 0) inhalt.append(puffer, n);
  bool gut = !std::ferror(d);
  std::fclose(d);
  return gut;
}

void schreiben(const std::string& pfad, std::string_view text, int modus) {
  // `modus` is O_APPEND for the log or O_TRUNC for the state file; a failed open or write is
  // ignored, and 0666 is still reduced by the umask.
  Deskriptor fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | modus, 0666));
  if (!fd) return;
  (void)ganz_schreiben(fd.get(), text.data(), text.size());
}

// The layout with one folder per origin, each naming its origin in a file "origin".
Speicherzahlen ursprungsordner_zaehlen(const fs::path& standard, std::string_view schema) {
  Speicherzahlen z;
  // Walks two levels below "Default"; each second-level folder is one origin.
  eintraege(standard, [&](const fs::directory_entry& e1) {
    eintraege(e1.path(), [&](const fs::directory_entry& e2) {
      std::string ursprung;
      // A missing or unreadable "origin" file leaves an empty string, which can never contain the
      // scheme.
      if (!datei_lesen(e2.path() / "origin", ursprung)) ursprung.clear();
      // Substring match: any origin text containing the scheme name is counted.
      if (ursprung.find(schema) == std::string::npos) return;
      std::uint64_t n = 0;
      // A database counts only when its folder holds "IndexedDB.sqlite3"; empty leftover folders
      // add nothing.
      eintraege(e2.path() / "IndexedDB", [&](const fs::directory_entry& q) {
        if (ist_datei(q.path() / "IndexedDB.sqlite3")) ++n;
      });
      hinzuzaehlen(z.idb, n);
      if (ist_datei(e2.path() / "LocalStorage" / "localstorage.sqlite3")) z.local_storage = true;
    });
  });
  return z;
}

// The engine's own layout (lib/webspeicher.hpp): the page's origin is "{schema}_{host}_{port}".
Speicherzahlen engine_zaehlen(const fs::path& d, std::string_view schema) {
  Speicherzahlen z;
  // With scheme "kelbo" the prefix is "kelbo_", so "kelbo_localhost_0" counts while "https_…" does
  // not.
  const std::string vorsilbe = std::string(schema) + "_";
  auto ist_seite = [&](const fs::path& p) { return p.filename().string().starts_with(vorsilbe); };
  eintraege(d / WEBSPEICHER_IDB, [&](const fs::directory_entry& o) {
    if (!ist_seite(o.path())) return;
    std::uint64_t n = 0;
    eintraege(o.path(), [&](const fs::directory_entry& q) {
      if (ist_datei(q.path() / WEBSPEICHER_IDB_DATEI)) ++n;
    });
    hinzuzaehlen(z.idb, n);
  });
  eintraege(d / WEBSPEICHER_LOCAL, [&](const fs::directory_entry& e) {
    if (ist_seite(e.path()) && e.path().filename().string().ends_with(WEBSPEICHER_LOCAL_ENDUNG) &&
        ist_datei(e.path()))
      z.local_storage = true;
  });
  return z;
}

std::string wahr_falsch(bool b) { return b ? "true" : "false"; }

JsonGeordnet stand_geordnet(const SpeicherStand& s) {
  return json_objekt({{"idb", s.idb}, {"local_storage", s.local_storage}, {"zeit", s.zeit}, {"ordner", s.ordner}});
}

}  // namespace

void speicher_zaehlen(const std::string& verzeichnis, unsigned tiefe, Speicherzahlen& zahlen) {
  // Stops below depth 8, so levels 0 through 8 are searched.
  if (tiefe > 8) return;
  eintraege(verzeichnis, [&](const fs::directory_entry& e) {
    const fs::path kind = e.path();
    if (!ist_verzeichnis(kind)) return;
    const std::string name = utf8_text(kind.filename().native());
    // An "IndexedDB" folder counts every entry it holds and is not searched further; a storage
    // folder found by name ends the descent on that branch.
    if (name == "IndexedDB") {
      std::uint64_t n = 0;
      eintraege(kind, [&](const fs::directory_entry&) { ++n; });
      hinzuzaehlen(zahlen.idb, n);
    } else if (name == "Local Storage" || name == "LocalStorage") {
      zahlen.local_storage = true;
    } else {
      speicher_zaehlen(kind.native(), tiefe + 1, zahlen);
    }
  });
}

Speicherzahlen speicher_zaehlen_in(const std::string& d, std::string_view schema) {
  const fs::path wurzel(d);
  // Precedence: the per-origin layout wins over the engine layout, which wins over the generic
  // walk.
  if (ist_verzeichnis(wurzel / "Default")) return ursprungsordner_zaehlen(wurzel / "Default", schema);
  if (ist_verzeichnis(wurzel / WEBSPEICHER_IDB) || ist_verzeichnis(wurzel / WEBSPEICHER_LOCAL))
    return engine_zaehlen(wurzel, schema);
  Speicherzahlen z;
  speicher_zaehlen(d, 0, z);
  return z;
}

std::string speicher_stand_json(const SpeicherStand& s) { return json_kompakt(stand_geordnet(s)); }

std::optional<SpeicherStand> speicher_stand_lesen(std::string_view text) {
  auto gelesen = json_streng_lesen(text);
  if (!gelesen || !gelesen->wert.is_object()) return std::nullopt;
  // Any duplicate the parser reports at the empty path rejects the text; duplicates reported under
  // other paths are let through.
  for (const auto& pfad : gelesen->doppelt)
    if (pfad.empty()) return std::nullopt;
  const auto& o = gelesen->wert;
  auto idb = o.find("idb");
  auto ls = o.find("local_storage");
  auto zeit = o.find("zeit");
  auto ordner = o.find("ordner");
  // The parser keeps negative numbers signed, so unsigned means a whole number from 0 up.
  if (idb == o.end() || !idb->is_number_unsigned() ||
      idb->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  if (ls == o.end() || !ls->is_boolean() || zeit == o.end() || !zeit->is_string() ||
      ordner == o.end() || !ordner->is_string())
    return std::nullopt;
  return SpeicherStand{static_cast<std::uint32_t>(idb->get<std::uint64_t>()), ls->get<bool>(),
                       zeit->get<std::string>(), ordner->get<std::string>()};
}

Json speicher_befund_json(const SpeicherBefund& b) {
  Json o = Json::object();
  o["vorher"] = Json(stand_geordnet(b.vorher));
  o["jetzt"] = Json(stand_geordnet(b.jetzt));
  o["protokoll"] = b.protokoll;
  return o;
}

std::optional<SpeicherBefund> speicher_wache_pruefen(const Verzeichnisse& v) {
  // No local-data directory means nothing to count.
  if (!v.lokal) return std::nullopt;
  const Speicherzahlen zahlen = speicher_zaehlen_in(*v.lokal, ASSET_SCHEMA);
  SpeicherStand jetzt{zahlen.idb, zahlen.local_storage, std::to_string(jetzt_s()), utf8_text(*v.lokal)};

  // The count has already run, but without a data directory there is nowhere to keep or compare
  // it.
  if (!v.daten) return std::nullopt;
  const std::string a = *v.daten;
  {
    std::error_code f;
    // A failure here is ignored; the reads and writes below then simply find or write nothing.
    fs::create_directories(a, f);
  }
  const std::string stand_pfad = a + "/speicher-wache.json";
  const std::string log_pfad = a + "/speicher-wache.log";

  std::optional<SpeicherStand> vorher;
  if (std::string text; datei_lesen(stand_pfad, text)) vorher = speicher_stand_lesen(text);

  std::optional<SpeicherBefund> befund;
  // A loss needs a readable earlier state with at least one database, zero now and the same
  // folder; a changed folder, or a drop from 3 to 1, reports nothing.
  if (vorher && vorher->idb > 0 && jetzt.idb == 0 && vorher->ordner == jetzt.ordner) {
    const std::string zeile = jetzt.zeit + " VERLUST: beim Start " + vorher->zeit + " lagen " +
                              std::to_string(vorher->idb) + " IndexedDB-Datenbanken (localStorage: " +
                              wahr_falsch(vorher->local_storage) + ") in " + jetzt.ordner + ", jetzt " +
                              std::to_string(jetzt.idb) + " (localStorage: " +
                              wahr_falsch(jetzt.local_storage) + ")\n";
    const std::string meldung = "Kelbo-Desktop Speicherwache: " + zeile;
    std::fwrite(meldung.data(), 1, meldung.size(), stderr);
    std::fflush(stderr);
    schreiben(log_pfad, zeile, O_APPEND);
    befund = SpeicherBefund{*vorher, jetzt, utf8_text(log_pfad)};
  }

  // Rewritten on every start, so after a loss the stored count is 0 and the same loss is not
  // reported again on the next start.
  schreiben(stand_pfad, speicher_stand_json(jetzt), O_TRUNC);
  return befund;
}

Json speicher_wache_antwort(const SpeicherWache& w) {
  return w.befund ? speicher_befund_json(*w.befund) : Json(nullptr);
}

}  // namespace kelbo

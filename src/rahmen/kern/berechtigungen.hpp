#pragma once
// The permission table of the page's commands: the manifests (every permission the application
// and the framework's parts define) and the resolved grant that the bridge checks before any
// call reaches the dispatcher. The application assembles its own table from these pieces.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// The framework's two event commands that the page may call besides the application's own. A
// command of a framework area or a plugin is keyed "{area}:{command}".
inline constexpr std::string_view EREIGNIS_ABONNIEREN = "ereignis:abonnieren";
inline constexpr std::string_view EREIGNIS_ABBESTELLEN = "ereignis:abbestellen";

struct Umfang {
  std::vector<Json> erlaubt;
  std::vector<Json> verboten;
};

struct Berechtigung {
  std::string kennung;
  std::vector<std::string> erlaubte_befehle;
  std::vector<std::string> verbotene_befehle;
  std::optional<Umfang> umfang;
};

// Permission ids of the same manifest, or "{manifest}:{id}" for another manifest's.
struct Berechtigungssatz {
  std::string kennung;
  std::vector<std::string> berechtigungen;
};

struct Manifest {
  std::string schluessel;
  std::optional<Berechtigungssatz> vorgabe;
  std::vector<Berechtigung> berechtigungen;  // ordered by id
  std::vector<Berechtigungssatz> saetze;     // besides the default set
};

// A glob over labels ('*' any run, '?' one character), compiled once.
class Muster {
 public:
  explicit Muster(std::string_view quelle);
  bool passt(std::string_view text) const;
  const std::string& quelle() const { return quelle_; }

 private:
  struct Teil {
    enum Art { text, ein_zeichen, beliebig } art;
    std::string inhalt;
  };
  bool passt_ab(std::size_t teil, std::string_view rest) const;
  std::string quelle_;
  std::vector<Teil> teile_;
};

struct Gewaehrung {
  bool lokal = true;                 // only pages of the asset origin
  std::optional<Muster> entfernt;    // address pattern of a remote grant
  std::vector<Muster> fenster;       // window labels
  std::vector<Muster> webansichten;  // web-view labels
};

struct Berechtigungstabelle {
  std::map<std::string, Manifest> manifeste;                // by key
  std::map<std::string, std::vector<Gewaehrung>> erlaubt;   // command key -> grants
  std::map<std::string, std::vector<Gewaehrung>> verboten;  // command key -> refusals
};

// An allow and a deny permission for each command ("allow-" / "deny-" and the name with
// dashes), ordered by id, without a default set.
Manifest befehls_manifest(std::string schluessel, const std::vector<std::string>& befehle);

// The manifests of the framework's own areas and services.
std::vector<Manifest> rahmen_manifeste();

// The manifests keyed into a table that grants nothing yet; a key given twice is a programming
// error.
Berechtigungstabelle tabelle_aus(std::vector<Manifest> manifeste);

// Pages of the asset origin in window "main".
Gewaehrung lokal_fuer_main();

// The calling page as the bridge knows it.
struct Aufrufer {
  std::string_view fenster;     // label of the calling window
  std::string_view webansicht;  // label of the calling web view
  // Address or origin of the calling page; none when it cannot be established (then remote).
  std::optional<std::string_view> seite;
};

// True for kelbo://localhost and addresses below it; every other address is remote.
bool ist_lokale_seite(std::string_view adresse);

// The grants that admit the call; empty when refused.
std::vector<const Gewaehrung*> passende_gewaehrungen(const Berechtigungstabelle& tabelle,
                                                     std::string_view befehl, const Aufrufer& aufrufer);

// Admission before the dispatcher: refuses with "Command {} not allowed by ACL".
Ergebnis<void> zulassung_pruefen(const Berechtigungstabelle& tabelle, std::string_view befehl,
                                 const Aufrufer& aufrufer);

}  // namespace kelbo

/*
 * Checks the generated permission table: exactly 29 granted commands, the 27 native ones plus the
 * two event commands, each with a single local grant for window "main". It also checks the
 * allow/deny pair per command in the application manifest, the 13 manifests with their permission
 * counts and default references, the opener's URL scope, and admission by caller, including the
 * exact refusal text.
 */
#include "app/berechtigungen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace kelbo {
namespace {

const std::vector<std::string> native{
    "beenden_bereit",    "datei_oeffnen",     "datei_speichern",  "extern_oeffnen",
    "ordner_aufgeben",   "ordner_aus_liste",  "ordner_beobachten", "ordner_hinzufuegen",
    "ordner_lesen",      "ordner_liste",      "ordner_loeschen",  "ordner_merken",
    "ordner_mkdir",      "ordner_oeffnen",    "ordner_readdir",   "ordner_rename",
    "ordner_rmdir",      "ordner_schreiben",  "ordner_stat",      "ordner_suchen",
    "ordner_umbenennen", "ordner_umzug_abbrechen", "ordner_waehlen", "ordner_wechseln",
    "ordner_wurzel",     "ordner_zeigen",     "speicher_wache",
};

const Berechtigungstabelle& tabelle() {
  static const Berechtigungstabelle t = berechtigungstabelle_bauen();
  return t;
}

// The reference caller: both labels "main" and the application page's address.
const Aufrufer app{"main", "main", "kelbo://localhost/app.html"};

TEST(Berechtigungen, GewaehrtGenauNeunundzwanzigBefehle) {
  std::set<std::string> erwartet(native.begin(), native.end());
  erwartet.insert(std::string(EREIGNIS_ABONNIEREN));
  erwartet.insert(std::string(EREIGNIS_ABBESTELLEN));
  // 27 native names plus the two event commands give 29.
  ASSERT_EQ(erwartet.size(), 29u);

  std::set<std::string> gewaehrt;
  for (const auto& [schluessel, gewaehrungen] : tabelle().erlaubt) {
    gewaehrt.insert(schluessel);
    // Each command has exactly one grant: local only, no remote origins, only window "main", no
    // webview labels.
    ASSERT_EQ(gewaehrungen.size(), 1u) << schluessel;
    const auto& g = gewaehrungen.front();
    EXPECT_TRUE(g.lokal);
    EXPECT_FALSE(g.entfernt.has_value());
    ASSERT_EQ(g.fenster.size(), 1u);
    EXPECT_EQ(g.fenster.front().quelle(), "main");
    EXPECT_TRUE(g.webansichten.empty());
  }
  EXPECT_EQ(gewaehrt, erwartet);
  EXPECT_TRUE(tabelle().verboten.empty());
}

TEST(Berechtigungen, AnwendungsmanifestHatJeBefehlErlaubenUndVerbieten) {
  const Manifest& m = tabelle().manifeste.at(ANWENDUNGS_MANIFEST);
  EXPECT_FALSE(m.vorgabe.has_value());
  EXPECT_TRUE(m.saetze.empty());
  // 54 is one allow and one deny permission for each of the 27 native commands.
  ASSERT_EQ(m.berechtigungen.size(), 54u);

  std::map<std::string, const Berechtigung*> nach_kennung;
  for (const auto& b : m.berechtigungen) {
    EXPECT_FALSE(b.umfang.has_value());
    nach_kennung[b.kennung] = &b;
  }
  EXPECT_TRUE(std::is_sorted(m.berechtigungen.begin(), m.berechtigungen.end(),
                             [](const Berechtigung& a, const Berechtigung& b) { return a.kennung < b.kennung; }));

  const std::pair<std::string, std::string> stichproben[] = {
      {"ordner_umzug_abbrechen", "ordner-umzug-abbrechen"},
      {"beenden_bereit", "beenden-bereit"},
      {"ordner_aus_liste", "ordner-aus-liste"},
      {"ordner_readdir", "ordner-readdir"},
  };
  for (const auto& [befehl, kennung] : stichproben) {
    ASSERT_TRUE(nach_kennung.count("allow-" + kennung)) << kennung;
    ASSERT_TRUE(nach_kennung.count("deny-" + kennung)) << kennung;
    EXPECT_EQ(nach_kennung["allow-" + kennung]->erlaubte_befehle, std::vector<std::string>{befehl});
    EXPECT_TRUE(nach_kennung["allow-" + kennung]->verbotene_befehle.empty());
    EXPECT_EQ(nach_kennung["deny-" + kennung]->verbotene_befehle, std::vector<std::string>{befehl});
    EXPECT_TRUE(nach_kennung["deny-" + kennung]->erlaubte_befehle.empty());
  }
  for (const auto& befehl : native) {
    std::string kennung = befehl;
    // Identifiers use hyphens: "ordner_lesen" must appear as "allow-ordner-lesen" and
    // "deny-ordner-lesen".
    std::replace(kennung.begin(), kennung.end(), '_', '-');
    EXPECT_TRUE(nach_kennung.count("allow-" + kennung) && nach_kennung.count("deny-" + kennung)) << befehl;
  }
}

TEST(Berechtigungen, DreizehnManifeste) {
  const std::map<std::string, std::size_t> anzahl{
      {"kelbo", 54},    {"rahmen", 0},    {"anwendung", 32}, {"ereignis", 8}, {"bild", 10},
      {"menue", 44},    {"pfad", 16},     {"ressource", 2},  {"leiste", 24},  {"webansicht", 36},
      {"fenster", 158}, {"dialog", 10},   {"oeffner", 7},
  };
  ASSERT_EQ(tabelle().manifeste.size(), 13u);
  for (const auto& [schluessel, m] : tabelle().manifeste) {
    ASSERT_TRUE(anzahl.count(schluessel)) << schluessel;
    EXPECT_EQ(m.berechtigungen.size(), anzahl.at(schluessel)) << schluessel;
    EXPECT_EQ(m.schluessel, schluessel);
    std::set<std::string> kennungen;
    for (const auto& b : m.berechtigungen) EXPECT_TRUE(kennungen.insert(b.kennung).second) << b.kennung;
    if (schluessel != "kelbo") {
      ASSERT_TRUE(m.vorgabe.has_value()) << schluessel;
      for (const auto& p : m.vorgabe->berechtigungen) {
        // Entries containing a colon name another manifest; only plain identifiers are checked
        // against this manifest's own permissions.
        if (p.find(':') == std::string::npos) {
          EXPECT_TRUE(kennungen.count(p)) << schluessel << " " << p;
        }
      }
    }
  }
  const auto& kern = tabelle().manifeste.at("rahmen").vorgabe->berechtigungen;
  EXPECT_EQ(kern.size(), 9u);
  for (const auto& p : kern) {
    auto m = tabelle().manifeste.find(p.substr(0, p.find(':')));
    ASSERT_NE(m, tabelle().manifeste.end()) << p;
    // "bild:xyz" must name exactly the default permission of manifest "bild".
    EXPECT_EQ(p.substr(p.find(':') + 1), m->second.vorgabe->kennung);
  }

  const Manifest& oeffner = tabelle().manifeste.at("oeffner");
  auto umfang = std::find_if(oeffner.berechtigungen.begin(), oeffner.berechtigungen.end(),
                             [](const Berechtigung& b) { return b.umfang.has_value(); });
  ASSERT_NE(umfang, oeffner.berechtigungen.end());
  // The opener's scope allows exactly these four URL patterns, in this order.
  std::vector<Json> urls{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                         Json{{"url", "https://*"}}};
  EXPECT_EQ(umfang->umfang->erlaubt, urls);
  EXPECT_TRUE(umfang->erlaubte_befehle.empty() && umfang->verbotene_befehle.empty());
}

TEST(Zulassung, AlleGewaehrtenBefehleAusDerAnwendungsseite) {
  for (const auto& befehl : native) EXPECT_TRUE(zulassung_pruefen(tabelle(), befehl, app).ok()) << befehl;
  EXPECT_TRUE(zulassung_pruefen(tabelle(), EREIGNIS_ABONNIEREN, app).ok());
  EXPECT_TRUE(zulassung_pruefen(tabelle(), EREIGNIS_ABBESTELLEN, app).ok());
  // A command is matched by exactly one grant for the application page.
  EXPECT_EQ(passende_gewaehrungen(tabelle(), "ordner_lesen", app).size(), 1u);
}

TEST(Zulassung, AbgelehnteSchluessel) {
  // Framework commands, case variants, padded names, permission identifiers and a
  // manifest-prefixed name are all refused.
  const std::string abgelehnt[] = {
      "ereignis:senden",          "ereignis:senden_an",   "fenster:schliessen", "fenster:titel_setzen",
      "webansicht:anlegen",       "menue:neu",            "pfad:aufloesen",     "bild:aus_pfad",
      "ressource:schliessen",     "leiste:neu",           "anwendung:beenden",  "dialog:nachricht",
      "dialog:oeffnen",           "dialog:speichern",     "oeffner:adresse_oeffnen",
      "oeffner:pfad_oeffnen",     "oeffner:im_ordner_zeigen",
      "gibt_es_nicht",            "",                     "Ordner_lesen",       "ORDNER_LESEN",
      "ordner_lesen ",            " ordner_lesen",        "Ereignis:abonnieren", "allow-ordner-lesen",
      "kelbo:ordner_lesen",
  };
  for (const auto& befehl : abgelehnt) {
    auto e = zulassung_pruefen(tabelle(), befehl, app);
    ASSERT_FALSE(e.ok()) << befehl;
    EXPECT_EQ(e.fehler(), "Command " + befehl + " not allowed by ACL");
  }
}

TEST(Zulassung, NurLokaleSeitenDesFenstersMain) {
  struct Fall {
    const char* was;
    Aufrufer aufrufer;
    bool zugelassen;
  };
  // Admission requires an address on the asset origin, where a path, a query or a fragment still
  // passes, but a port, another host, user info, another scheme or a change of case does not; both
  // labels must be exactly "main".
  const Fall faelle[] = {
      {"application page", {"main", "main", "kelbo://localhost/app.html"}, true},
      {"asset origin itself", {"main", "main", "kelbo://localhost"}, true},
      {"page with query", {"main", "main", "kelbo://localhost?x=1"}, true},
      {"page with fragment", {"main", "main", "kelbo://localhost#/kurs"}, true},
      {"origin unknown", {"main", "main", std::nullopt}, false},
      {"backend page", {"main", "main", "https://kelbo-backend.supabase.co/auth"}, false},
      {"same scheme, other host", {"main", "main", "kelbo://andere/app.html"}, false},
      {"host as prefix", {"main", "main", "kelbo://localhost.boese.test/app.html"}, false},
      {"user info trick", {"main", "main", "kelbo://localhost@boese.test/"}, false},
      {"with port", {"main", "main", "kelbo://localhost:8080/app.html"}, false},
      {"http twin", {"main", "main", "http://kelbo.localhost/app.html"}, false},
      {"bridge scheme", {"main", "main", "ipc://localhost/"}, false},
      {"upper case", {"main", "main", "KELBO://LOCALHOST/app.html"}, false},
      {"data page", {"main", "main", "data:text/html,<p>"}, false},
      {"about blank", {"main", "main", "about:blank"}, false},
      {"empty address", {"main", "main", ""}, false},
      {"other window", {"zweites", "zweites", "kelbo://localhost/app.html"}, false},
      {"window label case", {"Main", "main", "kelbo://localhost/app.html"}, false},
      {"label with suffix", {"main2", "main", "kelbo://localhost/app.html"}, false},
      {"empty label", {"", "", "kelbo://localhost/app.html"}, false},
  };
  for (const auto& f : faelle) {
    for (const std::string& befehl : {std::string("ordner_liste"), std::string("speicher_wache"),
                                     std::string(EREIGNIS_ABONNIEREN)}) {
      auto e = zulassung_pruefen(tabelle(), befehl, f.aufrufer);
      EXPECT_EQ(e.ok(), f.zugelassen) << f.was << " / " << befehl;
      if (!e.ok()) {
        EXPECT_EQ(e.fehler(), "Command " + befehl + " not allowed by ACL");
      }
    }
  }
}

}  // namespace
}  // namespace kelbo

/*
 * Checks the permission rules in two parts: the glob matcher on its own, then grant lookup and
 * admission on a table built by hand. The second test builds the table from one command manifest
 * and sets its allow and deny lists directly. For each caller (window, web view, page address) it
 * checks three things against one expected grant count: the number of matching grants, whether
 * admission succeeds, and the refusal text. It ends by checking the permission identifiers the
 * manifest produced for its three commands.
 */
#include "rahmen/kern/berechtigungen.hpp"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

// Each row is pattern, text and expected result. '*' matches any run including an empty one, so
// "m*n" matches "mn". '?' matches exactly one character, so "ma?n" fails on "man". A pattern
// without wildcards must equal the whole text, and an empty pattern matches only the empty text.
TEST(Muster, GlobUeberBezeichnungen) {
  struct Fall {
    const char* muster;
    const char* text;
    bool passt;
  };
  const Fall faelle[] = {
      {"main", "main", true},      {"main", "mai", false},     {"main", "mainx", false},
      {"main", "", false},         {"*", "", true},            {"*", "beliebig", true},
      {"m*n", "main", true},       {"m*n", "mn", true},        {"m*n", "mainx", false},
      {"ma?n", "main", true},      {"ma?n", "man", false},     {"*a*a*", "banana", true},
      {"*a*a*", "bnn", false},     {"", "", true},
  };
  for (const auto& f : faelle) EXPECT_EQ(Muster(f.muster).passt(f.text), f.passt) << f.muster << " ~ " << f.text;
}

// The engine on a table of its own: grants by window or web-view label, a remote grant by
// address pattern, and a refusal that outweighs any grant of the same context.
TEST(Zulassung, GewaehrungenUndVerboteEinerEigenenTabelle) {
  // The assignments below replace whatever the table held for a, b and c, so the grants in play
  // are exactly the ones set here.
  Berechtigungstabelle t = tabelle_aus({befehls_manifest("probe", {"a", "b", "c"})});
  Gewaehrung ansicht;
  ansicht.webansichten.emplace_back("vorschau-*");
  Gewaehrung fern;
  // With local pages switched off, this grant can only match remote pages whose address fits the
  // pattern, in any window.
  fern.lokal = false;
  fern.entfernt = Muster("https://*.beispiel.test/*");
  fern.fenster.emplace_back("*");
  t.erlaubt["a"] = {lokal_fuer_main(), ansicht};
  t.erlaubt["b"] = {fern};
  t.erlaubt["c"] = {lokal_fuer_main()};
  // Command c is allowed and denied for the same context; the cases expect zero grants for it, so
  // the denial wins.
  t.verboten["c"] = {lokal_fuer_main()};

  struct Fall {
    const char* befehl;
    Aufrufer aufrufer;
    std::size_t gewaehrungen;
  };
  // The third row matches both grants of a: lokal_fuer_main through window main, and the view
  // grant through web view vorschau-1, giving two. The second row has another window, so only the
  // view grant matches. A remote page gets nothing from local grants. A host without a subdomain
  // misses "*.beispiel.test". A caller with no page address matches no remote grant, and the
  // unknown command d has no entry at all.
  const Fall faelle[] = {
      {"a", {"main", "main", "kelbo://localhost/app.html"}, 1},
      {"a", {"zweites", "vorschau-1", "kelbo://localhost/app.html"}, 1},
      {"a", {"main", "vorschau-1", "kelbo://localhost/app.html"}, 2},
      {"a", {"main", "main", "https://x.beispiel.test/"}, 0},
      {"b", {"main", "main", "https://x.beispiel.test/seite"}, 1},
      {"b", {"main", "main", "https://beispiel.test/seite"}, 0},
      {"b", {"main", "main", "kelbo://localhost/app.html"}, 0},
      {"b", {"main", "main", std::nullopt}, 0},
      {"c", {"main", "main", "kelbo://localhost/app.html"}, 0},
      {"d", {"main", "main", "kelbo://localhost/app.html"}, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.befehl) + " " + std::string(f.aufrufer.webansicht) + " " +
                 std::string(f.aufrufer.seite.value_or("-")));
    EXPECT_EQ(passende_gewaehrungen(t, f.befehl, f.aufrufer).size(), f.gewaehrungen);
    auto e = zulassung_pruefen(t, f.befehl, f.aufrufer);
    // Admission must succeed exactly when at least one grant matched.
    EXPECT_EQ(e.ok(), f.gewaehrungen > 0);
    if (!e.ok()) {
      EXPECT_EQ(e.fehler(), "Command " + std::string(f.befehl) + " not allowed by ACL");
    }
  }
  ASSERT_EQ(t.manifeste.size(), 1u);
  std::vector<std::string> kennungen;
  for (const auto& b : t.manifeste.at("probe").berechtigungen) kennungen.push_back(b.kennung);
  // Each command yields one allow- and one deny- permission. All allows come before all denies,
  // each group in command order.
  EXPECT_EQ(kennungen, (std::vector<std::string>{"allow-a", "allow-b", "allow-c", "deny-a", "deny-b", "deny-c"}));
}

}  // namespace
}  // namespace kelbo

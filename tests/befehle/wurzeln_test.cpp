/*
 * Checks that `pruef_kontext` gathers the current root, the canonical home and the XDG user
 * folders, with `$HOME` expanded and the home itself appended last, as well as the list's folders,
 * the app folders and the program folders.
 */
#include "befehle/wurzeln.hpp"

#include <gtest/gtest.h>

#include "gemeinsam/befehlsumgebung.hpp"
#include "ordner/pfade.hpp"

namespace kelbo {
namespace {

TEST(PruefKontext, SammeltOrdnerDerUmgebung) {
  test::Befehlsumgebung u;
  u.heim.schreiben(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  u.liste.datei.ordner.push_back(Eintrag{"o0000000001", Eintragsart::lokal, "x", "/irgendwo/x", 1, nlohmann::json::object()});
  auto p = pruef_kontext(u.kontext);
  EXPECT_EQ(p.aktuell, u.wurzel);
  EXPECT_EQ(p.heim, kanonisch(u.heim.pfad()));
  EXPECT_EQ(p.standard_ordner,
            (std::vector<std::string>{u.heim / "Dokumente", u.heim / "Musik", u.heim.pfad()}));
  ASSERT_EQ(p.listen_ordner.size(), 1u);
  EXPECT_EQ(p.listen_ordner[0].pfad, "/irgendwo/x");
  EXPECT_FALSE(p.listen_ordner[0].konto);
  // The last of the six app folders is the WebKit data folder under the home's `Library`.
  ASSERT_EQ(p.app_ordner.size(), 6u);
  EXPECT_EQ(p.app_ordner.back(), u.heim / "Library/WebKit/app.kelbo.studium.desktop");
  ASSERT_EQ(p.programm_ordner.size(), 1u);
}

}  // namespace
}  // namespace kelbo

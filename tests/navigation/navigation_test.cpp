/*
 * Pins down the navigation hooks against one decision table. ist_intern and on_navigation agree on
 * what stays in the window, and on_navigation and on_new_window each hand at most one address to
 * the system through test::DiensteAttrappe. The attrappe records every address in adressen and,
 * when fehler is set, makes the opener fail. on_new_window never allows a window. extern_erlaubt
 * admits only http, https and mailto. extern_oeffnen parses the address, refuses with the parser's
 * text or a fixed one, strips mail attachments and passes on the serialized address.
 * permission_hook allows the microphone alone.
 */
#include "navigation/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "grund/einstellungen.hpp"
#include "gemeinsam/dienste_attrappe.hpp"

namespace kelbo {
namespace {

// Rows built on BACKEND follow the configured backend host, so the table holds for whatever host
// the settings name.
const std::string BACKEND = einstellung::backend_host;

struct Fall {
  std::string adresse;
  // The expected result of both ist_intern and on_navigation; true keeps the address in the
  // window.
  bool intern;
  std::optional<std::string> nach_aussen;  // what the hooks hand to the system, if anything
};

// The decision table: what stays in the window, what goes to the system, what is refused.
const Fall FAELLE[] = {
    {"kelbo://localhost/app.html", true, {}},
    {"kelbo://localhost/unter/seite.html?x=1#abschnitt", true, {}},
    {"kelbo://localhost:9/app.html", true, {}},
    {"kelbo://andere/app.html", false, {}},
    {"kelbo:app.html", false, {}},
    // Any local user's server answers under this name; the app is never served over http here.
    {"http://kelbo.localhost/app.html", false, "http://kelbo.localhost/app.html"},
    {"https://KELBO.localhost:8080/app.html", false, "https://kelbo.localhost:8080/app.html"},
    {"http://kelbo.localhost:8765/anmelden", false, "http://kelbo.localhost:8765/anmelden"},
    {"https://kelbo.localhost.example.com/", false, "https://kelbo.localhost.example.com/"},
    {"http://kelbo.localhost%00\u00e9/", false, {}},
    {"https://" + BACKEND + "%00\u00e9.evil.example/", false, {}},
    {"https://" + BACKEND + "/auth/v1/authorize?provider=x", true, {}},
    {"https://" + BACKEND + ":8443/", true, {}},
    // Plain http of the backend could be redirected by anyone on its way.
    {"http://" + BACKEND + "/", false, "http://" + BACKEND + "/"},
    {"http://" + BACKEND + ":443/auth/v1/callback", false, "http://" + BACKEND + ":443/auth/v1/callback"},
    {"https://unter." + BACKEND + "/", false, "https://unter." + BACKEND + "/"},
    {"blob:kelbo://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, {}},
    {"data:text/html,<p>x</p>", true, {}},
    {"about:blank", true, {}},
    {"about:srcdoc", true, {}},
    {"https://example.com/seite", false, "https://example.com/seite"},
    // A host whose label begins with "xn--" once decoded is a web address like any other.
    {"https://xn--xn--a--gua.pt/", false, "https://xn--xn--a--gua.pt/"},
    {"HTTPS://Example.COM", false, "https://example.com/"},
    {"http://example.com:80/a b", false, "http://example.com/a%20b"},
    {"mailto:studi@example.com?subject=Hallo", false, "mailto:studi@example.com?subject=Hallo"},
    {"tel:+49301234567", false, {}},
    {"file:///etc/passwd", false, {}},
    {"ftp://example.com/datei", false, {}},
    {"ipc://localhost/ordner_liste", false, {}},
    {"javascript:alert(1)", false, {}},
    {"keine adresse", false, {}},
    {"http://", false, {}},
};

TEST(Navigation, EntscheidungstabelleDerAdressen) {
  for (const auto& f : FAELLE) {
    SCOPED_TRACE(f.adresse);
    EXPECT_EQ(ist_intern(f.adresse), f.intern);

    test::DiensteAttrappe dienste;
    EXPECT_EQ(on_navigation(f.adresse, dienste), f.intern);
    std::vector<std::string> erwartet;
    if (f.nach_aussen) erwartet.push_back(*f.nach_aussen);
    // At most one address is handed over per call, and none for an internal or refused address. A
    // fresh attrappe for each row keeps the rows apart.
    EXPECT_EQ(dienste.adressen, erwartet);
  }
}

TEST(Navigation, NeuesFensterWirdNieErlaubt) {
  for (const auto& f : FAELLE) {
    SCOPED_TRACE(f.adresse);
    test::DiensteAttrappe dienste;
    // Even internal addresses get false here.
    EXPECT_FALSE(on_new_window(f.adresse, dienste));
    // Internal addresses (a blob, the app's own pages) are opened nowhere by this hook.
    std::vector<std::string> erwartet;
    if (f.nach_aussen) erwartet.push_back(*f.nach_aussen);
    EXPECT_EQ(dienste.adressen, erwartet);
  }
}

TEST(Navigation, ExternErlaubtNurWebUndMail) {
  // The scheme is matched without regard to case. ws, relative addresses, data, blob, file, tel
  // and the app's own scheme are refused.
  for (const char* ja : {"http://a.example/", "HTTPS://a.example", "mailto:x@y"})
    EXPECT_TRUE(extern_erlaubt(ja)) << ja;
  for (const char* nein : {"tel:1", "file:///x", "kelbo://localhost/", "blob:x", "data:,x", "ws://a/", "/relativ"})
    EXPECT_FALSE(extern_erlaubt(nein)) << nein;
}

TEST(Navigation, FehlerDesOeffnersBleibtImHakenStill) {
  test::DiensteAttrappe dienste;
  dienste.fehler = "kein Programm für https";
  // The opener's failure changes neither hook's answer and is not reported, and the address was
  // still handed over.
  EXPECT_FALSE(on_navigation("https://example.com/", dienste));
  EXPECT_FALSE(on_new_window("mailto:x@example.com", dienste));
  // Both hand-overs are recorded in call order.
  EXPECT_EQ(dienste.adressen, (std::vector<std::string>{"https://example.com/", "mailto:x@example.com"}));
}

// Some mail programs attach any local file that a mail address names. Every hand-over to the
// system drops those parameters and keeps the rest as written.
TEST(Navigation, MailAdressenVerlierenIhreAnhaenge) {
  // The parameter names attach and attachment are matched without regard to case, also when
  // percent-encoded and when they carry no value. Names that merely contain them (attached,
  // x-attach, attach%25) and a value holding attach= are kept. Other parameters keep their order,
  // the fragment stays, and the query of the https address is left untouched. The scheme comes out
  // in lowercase.
  const std::pair<std::string, std::string> faelle[] = {
      {"mailto:a@example.com?attach=/home/studi/.ssh/id_rsa", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hallo&attachment=file:///etc/passwd&body=x",
       "mailto:a@example.com?subject=Hallo&body=x"},
      {"mailto:a@example.com?ATTACH=/x&Attachment=/y", "mailto:a@example.com"},
      {"MAILTO:a@example.com?Attach=/x", "mailto:a@example.com"},
      {"mailto:a@example.com?%61ttach=/x&subject=s", "mailto:a@example.com?subject=s"},
      {"mailto:a@example.com?att%41chment=/x", "mailto:a@example.com"},
      {"mailto:a@example.com?attach", "mailto:a@example.com"},
      {"mailto:a@example.com?to=b@example.com&attach=/x&cc=c@example.com#f",
       "mailto:a@example.com?to=b@example.com&cc=c@example.com#f"},
      {"mailto:?attach=/x&to=a@example.com", "mailto:?to=a@example.com"},
      {"mailto:a@example.com?cc=c@example.com&subject=Hallo", "mailto:a@example.com?cc=c@example.com&subject=Hallo"},
      {"mailto:a@example.com?body=attach%3D/x&attached=1&x-attach=2&attach%25=3",
       "mailto:a@example.com?body=attach%3D/x&attached=1&x-attach=2&attach%25=3"},
      {"https://example.com/?attach=/x", "https://example.com/?attach=/x"},
  };
  for (const auto& [adresse, weiter] : faelle) {
    SCOPED_TRACE(adresse);
    test::DiensteAttrappe dienste;
    EXPECT_FALSE(on_navigation(adresse, dienste));
    EXPECT_FALSE(on_new_window(adresse, dienste));
    EXPECT_TRUE(extern_oeffnen(adresse, dienste).ok());
    // All three paths, the two hooks and extern_oeffnen, hand over the same stripped address, once
    // each.
    EXPECT_EQ(dienste.adressen, std::vector<std::string>(3, weiter));
  }
}

TEST(Navigation, NurDasMikrofonWirdErlaubt) {
  using rahmen::Anfrageart;
  using rahmen::Anfrageentscheid;
  // Only mikrofon gets erlauben; every other kind gets standard rather than a refusal.
  const std::pair<Anfrageart, Anfrageentscheid> faelle[] = {
      {Anfrageart::mikrofon, Anfrageentscheid::erlauben},
      {Anfrageart::kamera, Anfrageentscheid::standard},
      {Anfrageart::standort, Anfrageentscheid::standard},
      {Anfrageart::mitteilungen, Anfrageentscheid::standard},
      {Anfrageart::andere_aufnahme, Anfrageentscheid::standard},
      {Anfrageart::zeiger_sperre, Anfrageentscheid::standard},
      {Anfrageart::andere, Anfrageentscheid::standard},
  };
  for (auto [art, entscheid] : faelle) EXPECT_EQ(permission_hook(art), entscheid) << static_cast<int>(art);
}

TEST(ExternOeffnen, AblehnungenTragenDieTexte) {
  // Parse errors pass through with the parser's own text, the empty address included. A parsed
  // address whose scheme is not http, https or mailto gets the fixed German text.
  const std::pair<std::string, std::string> faelle[] = {
      {"/app.html", "relative URL without a base"},
      {"app.html", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://a.example:70000/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://a<b/", "invalid domain character"},
      {"https://example.com%00\u00e9.evil.example/", "invalid domain character"},
      {"tel:+49301234567", "Diese Adresse öffnet Kelbo nicht"},
      {"file:///tmp/notiz.md", "Diese Adresse öffnet Kelbo nicht"},
      {"kelbo://localhost/app.html", "Diese Adresse öffnet Kelbo nicht"},
      {"javascript:alert(1)", "Diese Adresse öffnet Kelbo nicht"},
  };
  for (const auto& [adresse, text] : faelle) {
    test::DiensteAttrappe dienste;
    auto r = extern_oeffnen(adresse, dienste);
    ASSERT_FALSE(r) << adresse;
    EXPECT_EQ(r.fehler(), text) << adresse;
    // A refusal hands nothing to the system.
    EXPECT_TRUE(dienste.adressen.empty()) << adresse;
  }
}

TEST(ExternOeffnen, GibtDieSerialisierteAdresseWeiter) {
  // Internal hosts are opened outside too: the page asked for the system explicitly.
  const std::pair<std::string, std::string> faelle[] = {
      {"https://" + BACKEND + "/x", "https://" + BACKEND + "/x"},
      {"HTTP://KELBO.LOCALHOST", "http://kelbo.localhost/"},
      {"  https://example.com/a/../b?q=ä#f ", "https://example.com/b?q=%C3%A4#f"},
      {"mailto:gruppe@example.com", "mailto:gruppe@example.com"},
  };
  for (const auto& [adresse, weiter] : faelle) {
    test::DiensteAttrappe dienste;
    EXPECT_TRUE(extern_oeffnen(adresse, dienste).ok()) << adresse;
    EXPECT_EQ(dienste.adressen, std::vector<std::string>{weiter});
  }
}

TEST(ExternOeffnen, FehlerDesOeffnersWirdGemeldet) {
  test::DiensteAttrappe dienste;
  dienste.fehler = "Failed to launch the default handler";
  // Unlike the hooks, extern_oeffnen reports the opener's failure, using the opener's own text.
  auto r = extern_oeffnen("https://example.com/", dienste);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Failed to launch the default handler");
}

}  // namespace
}  // namespace kelbo

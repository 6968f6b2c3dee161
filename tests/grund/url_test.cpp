#include "grund/url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace kelbo {
namespace {

// The members of the URL object that the shared test cases compare.
std::map<std::string, std::string> bestandteile(const Url& u) {
  std::string hostname = u.host.value_or("");
  std::string port = u.port ? std::to_string(*u.port) : "";
  return {
      {"href", u.serialisieren()},
      {"protocol", u.schema + ":"},
      {"username", u.benutzer},
      {"password", u.passwort},
      {"hostname", hostname},
      {"port", port},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"pathname", u.pfad_text()},
      {"search", u.abfrage && !u.abfrage->empty() ? "?" + *u.abfrage : ""},
      {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""},
  };
}

// The cases are script strings: a lone surrogate escape stands for U+FFFD once the text is
// handed to the parser, and the JSON reader would refuse it.
std::string ohne_einzelne_surrogate(const std::string& json) {
  auto einheit = [&](std::size_t i) -> int {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return std::stoi(json.substr(i + 2, 4), nullptr, 16);
  };
  std::string r;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] == '\\') {
      r += "\\\\";
      ++i;
      continue;
    }
    int e = einheit(i);
    if (e >= 0xd800 && e <= 0xdbff) {
      int f = einheit(i + 6);
      if (f >= 0xdc00 && f <= 0xdfff) {
        r += json.substr(i, 12);
        i += 11;
      } else {
        r += "\\uFFFD";
        i += 5;
      }
    } else if (e >= 0xdc00 && e <= 0xdfff) {
      r += "\\uFFFD";
      i += 5;
    } else {
      r += json[i];
    }
  }
  return r;
}

nlohmann::json json_laden(const std::filesystem::path& pfad) {
  std::ifstream f(pfad);
  if (!f) return nullptr;
  std::stringstream s;
  s << f.rdbuf();
  return nlohmann::json::parse(ohne_einzelne_surrogate(s.str()));
}

nlohmann::json faelle_laden() { return json_laden(KELBO_URLTESTDATA); }

// The cases where this parser departs from the published expectation, each with its reason, kept
// beside the published data, which stays as it was published.
std::filesystem::path abweichungen_pfad() {
  return std::filesystem::path(KELBO_URLTESTDATA).parent_path().parent_path() / "url_abweichungen.json";
}

using Fallschluessel = std::pair<std::string, nlohmann::json>;  // input, base

Fallschluessel schluessel_von(const nlohmann::json& fall) {
  return {fall["input"].get<std::string>(), fall.contains("base") ? fall["base"] : nlohmann::json()};
}

// Each departure's expectation by its case; a departure without a reason, or named twice, fails.
std::map<Fallschluessel, nlohmann::json> abweichungen_laden() {
  std::map<Fallschluessel, nlohmann::json> r;
  auto a = json_laden(abweichungen_pfad());
  EXPECT_TRUE(a.is_object() && a["faelle"].is_array()) << "departures not found at " << abweichungen_pfad();
  if (!a.is_object() || !a["faelle"].is_array()) return r;
  for (const auto& fall : a["faelle"]) {
    EXPECT_TRUE(fall.contains("grund") && fall["grund"].is_string() && !fall["grund"].get<std::string>().empty())
        << "departure without a reason: " << fall.dump();
    EXPECT_TRUE(fall.contains("erwartet") && fall["erwartet"].is_object()) << fall.dump();
    EXPECT_TRUE(r.emplace(schluessel_von(fall), fall["erwartet"]).second) << "departure twice: " << fall.dump();
  }
  return r;
}

struct Zaehlung {
  int gesamt = 0, bestanden = 0;
};

TEST(UrlTestdaten, AlleFaelleStimmen) {
  auto faelle = faelle_laden();
  ASSERT_TRUE(faelle.is_array()) << "test cases not found at " << KELBO_URLTESTDATA;

  auto abweichungen = abweichungen_laden();
  std::set<Fallschluessel> benutzt;

  Zaehlung ohne_basis, mit_basis;
  std::vector<std::string> fehler;
  for (const auto& veroeffentlicht : faelle) {
    if (!veroeffentlicht.is_object()) continue;
    nlohmann::json fall = veroeffentlicht;
    if (auto a = abweichungen.find(schluessel_von(fall)); a != abweichungen.end()) {
      benutzt.insert(a->first);
      nlohmann::json ersetzt = {{"input", fall["input"]}, {"base", fall["base"]}};
      ersetzt.update(a->second);
      EXPECT_NE(ersetzt, fall) << "the departure expects what the data does: " << a->first.first;
      fall = std::move(ersetzt);
    }
    const std::string eingabe = fall["input"].get<std::string>();
    const bool hat_basis = fall.contains("base") && fall["base"].is_string();
    Zaehlung& z = hat_basis ? mit_basis : ohne_basis;
    ++z.gesamt;

    std::optional<Url> basis;
    if (hat_basis) {
      auto b = url_parsen(fall["base"].get<std::string>());
      if (!b) {
        fehler.push_back("base does not parse: " + fall["base"].get<std::string>());
        continue;
      }
      basis = *b;
    }
    auto ergebnis = url_parsen(eingabe, basis ? &*basis : nullptr);

    std::string abweichung;
    if (fall.value("failure", false)) {
      if (ergebnis) abweichung = "expected failure, got " + ergebnis->serialisieren();
    } else if (!ergebnis) {
      abweichung = "failed with \"" + ergebnis.fehler() + "\"";
    } else {
      for (const auto& [name, wert] : bestandteile(*ergebnis))
        if (fall.contains(name) && fall[name].get<std::string>() != wert)
          abweichung += name + ": \"" + wert + "\" != \"" + fall[name].get<std::string>() + "\"; ";
    }

    if (abweichung.empty()) {
      ++z.bestanden;
    } else {
      fehler.push_back("<" + eingabe + "> " + (hat_basis ? "against <" + fall["base"].get<std::string>() + ">: " : ": ") +
                       abweichung);
    }
  }

  std::cout << "without a base: " << ohne_basis.bestanden << " of " << ohne_basis.gesamt << " pass\n"
            << "with a base: " << mit_basis.bestanden << " of " << mit_basis.gesamt << " pass\n";
  std::string liste;
  for (const auto& f : fehler) liste += f + "\n";
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " cases differ:\n" << liste;
  for (const auto& [schluessel, erwartet] : abweichungen)
    EXPECT_TRUE(benutzt.count(schluessel)) << "a departure names no case of the data: " << schluessel.first;
}

TEST(UrlParsen, FehlertexteNachUrsache) {
  const std::pair<const char*, const char*> faelle[] = {
      {"http://", "empty host"},
      {"https://nutzer@/pfad", "empty host"},
      {"http://:80/", "empty host"},
      {"https://\xc2\xad/", "invalid international domain name"},
      {"https://a.%ff.example/", "invalid international domain name"},
      {"http://a:65536/", "invalid port number"},
      {"http://a:8o/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"sc://a b/", "invalid domain character"},
      {"/app.html", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
  };
  for (auto [eingabe, text] : faelle) {
    auto r = url_parsen(eingabe);
    ASSERT_FALSE(r) << eingabe << " gave " << r->serialisieren();
    EXPECT_EQ(r.fehler(), text) << eingabe;
  }
}

// Hosts through UTS #46 with the URL Standard's flags: non-transitional, bidi and joiner checks
// over the whole name, no hyphen, STD3 or DNS length checks; then the forbidden code points.
TEST(UrlParsen, HostsNachUts46) {
  using namespace std::string_literals;
  const std::string lang = "\u00e9"s + std::string(70, 'a');
  struct Fall {
    std::string eingabe;
    std::optional<std::string> host;
    const char* fehler;
  };
  const Fall faelle[] = {
      // A NUL inside a non-ASCII label is a forbidden code point of the result, not its end.
      {"https://example.com%00\u00e9.evil.example/", {}, "invalid domain character"},
      {"https://example.com\0\u00e9.evil.example/"s, {}, "invalid domain character"},
      {"http://kelbo.localhost%00\u00e9/", {}, "invalid domain character"},
      {"https://xn--zca.a<b/", {}, "invalid domain character"},
      // Mapped without the STD3 rules, though IDNA2008 has no parenthesis.
      {"https://\u2474.example/", "(1).example", nullptr},
      // No hyphen checks and no length limits, also for non-ASCII labels.
      {"https://-\u00e9-.example/", "xn-----bja.example", nullptr},
      {"https://ab--\u00e9.example/", "xn--ab---epa.example", nullptr},
      {"https://" + lang + ".example/", "xn--" + std::string(70, 'a') + "-9cg.example", nullptr},
      {"https://x..\u00df/", "x..xn--zca", nullptr},
      // The bidi rule holds for every label once one label is right-to-left.
      {"https://\u05d0.example/", "xn--4db.example", nullptr},
      {"https://1a.\u05d0/", {}, "invalid international domain name"},
      {"https://1a.xn--4db/", {}, "invalid international domain name"},
      // Joiners stay (non-transitional) and need their context.
      {"https://a\u200db.example/", {}, "invalid international domain name"},
      {"https://\u0915\u094d\u200c\u0937.example/", "xn--11b2ezcs70k.example", nullptr},
      // A label that begins with "xn--" once decoded is taken, as the web engine takes it.
      {"https://xn--xn---epa.example/", "xn--xn---epa.example", nullptr},
      {"https://xn--xn--a--gua.pt/", "xn--xn--a--gua.pt", nullptr},
      {"https://XN--XN---EPA/", "xn--xn---epa", nullptr},
      // The A-label itself is still checked: one that decodes to a mapped code point is refused.
      {"https://xn--pokxncvks.example/", {}, "invalid international domain name"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe);
    auto r = url_parsen(f.eingabe);
    const std::string bekommen = r ? "host " + r->host.value_or("(none)") : "failure \"" + r.fehler() + "\"";
    if (f.host) EXPECT_TRUE(r && r->host == f.host) << bekommen;
    else EXPECT_TRUE(!r && r.fehler() == f.fehler) << bekommen;
  }
}

TEST(UrlParsen, BestandteileWieDieRichtlinieSieLiest) {
  auto u = url_parsen("HTTPS://Ba\xc3\x9f.Example:443");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->schema, "https");
  EXPECT_EQ(u->host, "xn--ba-hia.example");
  EXPECT_EQ(u->port, std::nullopt);
  EXPECT_EQ(u->serialisieren(), "https://xn--ba-hia.example/");

  auto opak = url_parsen("Kelbo://LocalHost/app.html");
  ASSERT_TRUE(opak);
  EXPECT_EQ(opak->schema, "kelbo");
  EXPECT_EQ(opak->host, "LocalHost");  // an opaque host keeps its case

  auto mail = url_parsen("mailto:a@b.example");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->host, std::nullopt);
  EXPECT_EQ(mail->opaker_pfad, "a@b.example");
}

}  // namespace
}  // namespace kelbo

#pragma once
// Addresses parsed and serialised by the WHATWG URL Standard: special and non-special schemes,
// IPv4/IPv6/domain/opaque hosts (UTS #46 through ICU), percent-encode sets, ports and paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

struct Url {
  std::string schema;                // lower case, without ":"
  std::string benutzer;              // percent-encoded
  std::string passwort;              // percent-encoded
  std::optional<std::string> host;   // serialised: domain, dotted IPv4, "[v6]", opaque or empty
  std::optional<std::uint16_t> port; // none for the scheme's default port
  std::optional<std::string> opaker_pfad;  // set for an opaque path ("mailto:x", "data:...")
  std::vector<std::string> pfad;     // path segments otherwise
  std::optional<std::string> abfrage;
  std::optional<std::string> fragment;

  bool besonders() const;            // ftp, file, http, https, ws, wss
  std::string pfad_text() const;     // the path as serialised ("/a/b", or the opaque path)
  std::string serialisieren() const; // the whole address ("href")
};

// Parses `eingabe`, relative to `basis` when one is given. Failure texts: "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "relative URL without a base",
// "URLs more than 4 GB are not supported".
Ergebnis<Url> url_parsen(std::string_view eingabe, const Url* basis = nullptr);

}  // namespace kelbo

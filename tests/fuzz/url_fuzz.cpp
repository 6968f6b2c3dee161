// libFuzzer target for the URL parser: no crash, no undefined behaviour, and a serialised
// address parses again to itself. Input: "base\ninput", or only an input without a newline.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grund/url.hpp"

namespace {

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

void stabil(const kelbo::Url& url) {
  const std::string text = url.serialisieren();
  auto wieder = kelbo::url_parsen(text);
  pruefen(wieder.ok());
  pruefen(wieder->serialisieren() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  std::string_view alles(reinterpret_cast<const char*>(daten), groesse);
  auto trenner = alles.find('\n');
  if (trenner == std::string_view::npos) {
    if (auto url = kelbo::url_parsen(alles)) stabil(*url);
    return 0;
  }
  auto basis = kelbo::url_parsen(alles.substr(0, trenner));
  if (!basis) return 0;
  stabil(*basis);
  if (auto url = kelbo::url_parsen(alles.substr(trenner + 1), &*basis)) stabil(*url);
  return 0;
}

// libFuzzer target for the path gate and the header decoding: no crash, no undefined behaviour,
// and what the gate lets through stays beneath the root. Input: first byte chooses the part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ordner/kopfzeilen.hpp"
#include "ordner/pfad.hpp"

namespace {

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

// A small folder with links inside and outside, made once per run.
const kelbo::Wurzel& wurzel() {
  static const kelbo::Wurzel w = [] {
    char muster[] = "/tmp/kelbo-fuzz-XXXXXX";
    pruefen(::mkdtemp(muster) != nullptr);
    const std::string basis = muster;
    const std::string r = basis + "/daten";
    ::mkdir(r.c_str(), 0777);
    ::mkdir((r + "/a").c_str(), 0777);
    ::mkdir((r + "/a/b").c_str(), 0777);
    ::mkdir((basis + "/draussen").c_str(), 0777);
    pruefen(::symlink("a", (r + "/in").c_str()) == 0);
    pruefen(::symlink((basis + "/draussen").c_str(), (r + "/raus").c_str()) == 0);
    pruefen(::symlink("../daten/a", (r + "/zurueck").c_str()) == 0);
    pruefen(::symlink("schleife", (r + "/schleife").c_str()) == 0);
    auto w = kelbo::Wurzel::oeffnen(r);
    pruefen(w.ok());
    return std::move(*w);
  }();
  return w;
}

void pfad(std::string_view seite, bool schrittweise) {
  kelbo::nur_schrittweise(schrittweise);
  auto teile = kelbo::pfad_zerlegen(seite);
  auto z = kelbo::pfad_aufloesen(wurzel(), seite);
  pruefen(teile.ok() || !z.ok());
  if (!z) return;
  pruefen(z->teile == *teile);
  pruefen(z->teile.size() <= 32);
  std::string erwartet = wurzel().pfad();
  for (const auto& t : z->teile) {
    pruefen(!t.empty() && t.size() <= 255 && t != "." && t != ".." && t.find('/') == std::string::npos);
    erwartet += "/" + t;
  }
  pruefen(z->pfad == erwartet);
  // The parent must open beneath the root whenever it exists.
  auto g = kelbo::unter_oeffnen(wurzel(), z->eltern(), true, O_PATH);
  pruefen(g || g.fehler != EXDEV);
}

void kopf(std::string_view wert) {
  kelbo::Aufruf a{"ordner_schreiben", kelbo::Bytes{}, {{"x-kelbo-pfad", std::string(wert)},
                                                       {"x-kelbo-epoche", std::string(wert)}}};
  auto p = kelbo::schreibpfad(a);
  if (p) pfad(*p, false);
  auto e = kelbo::kopf_epoche(a);
  if (e) pruefen(wert.find_first_of("0123456789") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
  switch (daten[0] % 3) {
    case 0: pfad(rest, false); break;
    case 1: pfad(rest, true); break;
    default: kopf(rest); break;
  }
  return 0;
}

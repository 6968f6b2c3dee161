#include "ordner/direkt.hpp"

#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "grund/systemfehler.hpp"
#include "ordner/dateibefehle.hpp"
#include "laufzeit/sperre.hpp"

namespace kelbo {

namespace {

class Lesegabe final : public Weitergabe {
 public:
  Lesegabe(Sperre::Geteilt halt, Deskriptor datei) : halt_(std::move(halt)), datei_(std::move(datei)) {}
  int fd() const override { return datei_.get(); }
  Ergebnis<Json> abschliessen(int fehler) override {
    datei_.schliessen();
    halt_.loesen();
    if (fehler != 0) return fehlschlag(systemfehler(fehler));
    return Json(nullptr);
  }

 private:
  Sperre::Geteilt halt_;
  Deskriptor datei_;
};

class Schreibgabe final : public Weitergabe {
 public:
  Schreibgabe(Sperre::Geteilt halt, Schreibplatz platz) : halt_(std::move(halt)), platz_(std::move(platz)) {}
  ~Schreibgabe() override {
    if (!fertig_) temp_verwerfen(platz_);
  }
  int fd() const override { return platz_.datei.get(); }
  Ergebnis<Json> abschliessen(int fehler) override {
    fertig_ = true;
    Ergebnis<Json> antwort = Json(nullptr);
    if (fehler != 0) {
      temp_verwerfen(platz_);
      antwort = fehlschlag(systemfehler(fehler));
    } else {
      antwort = temp_einsetzen(platz_);
    }
    halt_.loesen();
    return antwort;
  }

 private:
  Sperre::Geteilt halt_;
  Schreibplatz platz_;
  bool fertig_ = false;
};

laufzeit::Aufgabe<void> weitergeben(Kontext* k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel, bool schreiben) {
  // No co_await inside a conditional expression: GCC 12 mangles its result.
  if (schreiben) {
    auto e = co_await direkt_schreiben(*k, std::move(a));
    ziel->erledigen(std::move(e));
  } else {
    auto e = co_await direkt_lesen(*k, std::move(a));
    ziel->erledigen(std::move(e));
  }
}

}  // namespace

#define KELBO_ARG(var, ausdruck) \
  auto var = ausdruck;           \
  if (!var) co_return std::move(var).fehler_nehmen();

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_lesen(Kontext& k, Aufruf a) {
  KELBO_ARG(pfad, arg_text(a, "path"));
  KELBO_ARG(epoche, arg_u64_opt(a, "epoche"));
  auto halt = co_await k.sperre.geteilt();
  KELBO_ARG(w, wurzel_fuer_befehl(k, *epoche));
  KELBO_ARG(z, pfad_aufloesen(*w, *pfad));
  KELBO_ARG(fd, datei_oeffnen_unter(*w, *z));
  co_return std::unique_ptr<Weitergabe>(std::make_unique<Lesegabe>(std::move(halt), std::move(*fd)));
}

laufzeit::Aufgabe<Ergebnis<std::unique_ptr<Weitergabe>>> direkt_schreiben(Kontext& k, Aufruf a) {
  KELBO_ARG(pfad, schreibpfad(a));
  auto epoche = kopf_epoche(a);
  if (!a.roh()) co_return fehlschlag("Erwartet die Datei als rohe Bytes");
  auto halt = co_await k.sperre.geteilt();
  KELBO_ARG(w, wurzel_fuer_befehl(k, epoche));
  KELBO_ARG(z, pfad_aufloesen(*w, *pfad));
  KELBO_ARG(platz, temp_anlegen(*w, *z));
  co_return std::unique_ptr<Weitergabe>(std::make_unique<Schreibgabe>(std::move(halt), std::move(*platz)));
}

bool direkt_befehl(std::string_view name) { return name == "ordner_lesen" || name == "ordner_schreiben"; }

int inhalt_uebertragen(int quelle, int ziel) {
  off_t stelle = 0;
  for (;;) {
    ssize_t n = ::sendfile(ziel, quelle, &stelle, std::size_t{1} << 30);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    break;
  }
  // Without sendfile between these two: through a buffer, from where it stopped.
  std::vector<char> puffer(std::size_t{1} << 20);
  for (;;) {
    ssize_t n = ::pread(quelle, puffer.data(), puffer.size(), stelle);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    stelle += n;
    for (const char* p = puffer.data(); n > 0;) {
      ssize_t w = ::write(ziel, p, static_cast<std::size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      p += w;
      n -= w;
    }
  }
}

bool direkt_handler(Kontext& k, Aufruf a, std::shared_ptr<Weitergabeziel> ziel) {
  if (!direkt_befehl(a.befehl)) return false;
  bool schreiben = a.befehl == "ordner_schreiben";
  laufzeit::starten(weitergeben(&k, std::move(a), std::move(ziel), schreiben));
  return true;
}

}  // namespace kelbo

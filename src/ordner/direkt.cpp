/*
 * Two transfer holders keep a shared `Sperre` hold and an open file while bytes travel, and give
 * both up when `abschliessen` is called. The transfer reads the descriptor through `fd()`. The
 * read holder only closes its file. The write holder either hands its `Schreibplatz` to
 * `temp_einsetzen`, whose result becomes the answer, or discards it on an error or when dropped
 * unfinished.
 */
#include "ordner/direkt.hpp"

#include <utility>

#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {

class Lesegabe final : public Weitergabe {
 public:
  Lesegabe(Sperre::Geteilt halt, Deskriptor datei) : halt_(std::move(halt)), datei_(std::move(datei)) {}
  int fd() const override { return datei_.get(); }
  Ergebnis<Json> abschliessen(int fehler) override {
    // The file is closed before the hold is released, so the lock covers every use of the
    // descriptor.
    datei_.schliessen();
    halt_.loesen();
    // A nonzero `fehler` is an errno-style code, turned into text by `systemfehler`.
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
    // Reached without `abschliessen` when the transfer is dropped, so the temporary file does not
    // linger.
    if (!fertig_) temp_verwerfen(platz_);
  }
  int fd() const override { return platz_.datei.get(); }
  Ergebnis<Json> abschliessen(int fehler) override {
    // Set first, so the destructor never discards a temporary file that was already placed or
    // discarded here.
    fertig_ = true;
    Ergebnis<Json> antwort = Json(nullptr);
    if (fehler != 0) {
      temp_verwerfen(platz_);
      antwort = fehlschlag(systemfehler(fehler));
    } else {
      antwort = temp_einsetzen(platz_);
    }
    // Released only after the temporary file is placed or discarded.
    halt_.loesen();
    return antwort;
  }

 private:
  Sperre::Geteilt halt_;
  Schreibplatz platz_;
  bool fertig_ = false;
};

}  // namespace

std::unique_ptr<Weitergabe> lesegabe(Sperre::Geteilt halt, Deskriptor datei) {
  return std::make_unique<Lesegabe>(std::move(halt), std::move(datei));
}

std::unique_ptr<Weitergabe> schreibgabe(Sperre::Geteilt halt, Schreibplatz platz) {
  return std::make_unique<Schreibgabe>(std::move(halt), std::move(platz));
}

}  // namespace kelbo

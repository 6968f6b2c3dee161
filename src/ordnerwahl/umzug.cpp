#include "ordnerwahl/umzug.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "grund/schreiben.hpp"
#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "grund/zeit.hpp"
#include "rahmen/kern/dienste.hpp"
#include "grund/atomar.hpp"
#include "grund/deskriptor.hpp"
#include "grund/umbenennen.hpp"
#include "ordner/papierkorb.hpp"

namespace kelbo {

namespace {

constexpr std::size_t KOPIERPUFFER = 1024 * 1024;
constexpr std::size_t VERGLEICHSPUFFER = 64 * 1024;
constexpr int TIEFE_MAX = 40;
// Copies in flight at once: each waits for its own sync before it takes its name, and the disk
// takes many such syncs together about as fast as one.
constexpr std::size_t IM_FLUG = 64;
// Comparisons at once in the final check: they read what is mostly in memory by now.
constexpr std::size_t PRUEFER = 8;

std::string verbinden(const std::string& ordner, std::string_view name) {
  std::string p = ordner;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

std::string zusammen(const std::vector<std::string>& teile) {
  std::string s;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i) s += '/';
    s += teile[i];
  }
  return s;
}

std::string mit_fehler(const std::string& pfad, int e) { return pfad + ": " + systemfehler(e); }

// Reads until the buffer is full or the file ends.
Ergebnis<std::size_t> fuellen(int fd, char* puffer, std::size_t groesse) {
  std::size_t gelesen = 0;
  while (gelesen < groesse) {
    ssize_t n = ::read(fd, puffer + gelesen, groesse - gelesen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehlschlag(systemfehler(errno));
    }
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  return gelesen;
}

// mkdir -p with mode 0777 before the umask.
int ordner_anlegen(const std::string& pfad) {
  if (::mkdir(pfad.c_str(), 0777) == 0) return 0;
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return EEXIST;
  }
  if (errno != ENOENT) return errno;
  auto schnitt = pfad.find_last_of('/');
  if (schnitt == std::string::npos || schnitt == 0) return ENOENT;
  if (int e = ordner_anlegen(pfad.substr(0, schnitt)); e != 0) return e;
  if (::mkdir(pfad.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

struct Zielordner {
  std::string pfad;
  std::vector<std::string> teile;
};

// One file's copy with its check, done on a thread of the move's own.
struct Kopierauftrag {
  std::size_t nummer;  // the file's place among the plan's files
  std::string quelle, ziel;
};
struct Kopierergebnis {
  std::size_t nummer;
  Ergebnis<std::uint64_t> bytes;  // written, or the move's failure
};

// Threads that run copies in the order they are handed over and give back what came of them.
class Kopierer {
 public:
  using Arbeit = std::function<Kopierergebnis(const Kopierauftrag&)>;
  Kopierer(std::size_t faeden, Arbeit arbeit) : arbeit_(std::move(arbeit)) {
    for (std::size_t i = 0; i < faeden; ++i) faeden_.emplace_back([this] { laufen(); });
  }
  ~Kopierer() {
    {
      std::lock_guard g(m_);
      ende_ = true;
    }
    auftrag_da_.notify_all();
    for (auto& f : faeden_) f.join();
  }
  void geben(Kopierauftrag a) {
    {
      std::lock_guard g(m_);
      auftraege_.push_back(std::move(a));
      ++offen_;
    }
    auftrag_da_.notify_one();
  }
  std::size_t offen() const { return offen_; }
  // The next result; waits for one when `warten` (and one is still to come).
  std::optional<Kopierergebnis> nehmen(bool warten) {
    std::unique_lock g(m_);
    if (warten && offen_ > 0) ergebnis_da_.wait(g, [this] { return !ergebnisse_.empty(); });
    if (ergebnisse_.empty()) return std::nullopt;
    auto e = std::move(ergebnisse_.front());
    ergebnisse_.pop_front();
    --offen_;
    return e;
  }

 private:
  void laufen() {
    std::unique_lock g(m_);
    for (;;) {
      auftrag_da_.wait(g, [this] { return ende_ || !auftraege_.empty(); });
      if (auftraege_.empty()) return;
      auto a = std::move(auftraege_.front());
      auftraege_.pop_front();
      g.unlock();
      auto e = arbeit_(a);
      g.lock();
      ergebnisse_.push_back(std::move(e));
      ergebnis_da_.notify_one();
    }
  }

  Arbeit arbeit_;
  std::mutex m_;
  std::condition_variable auftrag_da_, ergebnis_da_;
  std::deque<Kopierauftrag> auftraege_;
  std::deque<Kopierergebnis> ergebnisse_;
  std::size_t offen_ = 0;  // handed over, result not yet taken; only the caller's thread changes it
  bool ende_ = false;
  std::vector<std::thread> faeden_;
};

class Umzug {
 public:
  Umzug(const std::atomic<bool>& abbrechen, Ereignisse& ereignisse, std::string quelle, std::string ziel, Umzugsuhr uhr)
      : abbrechen_(abbrechen), ereignisse_(ereignisse), quelle_(std::move(quelle)), ziel_(std::move(ziel)), uhr_(uhr) {}

  Ergebnis<Umzugsbericht> laufen() {
    std::vector<Planeintrag> plan;
    std::uint64_t links = 0;
    struct stat st {};
    if (::stat(quelle_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (auto r = umzug_planen(quelle_, {}, plan, links, 0); !r) return std::move(r).fehler_nehmen();
    }
    Umzugsstand stand;
    for (const auto& e : plan) {
      if (!e.ist_ordner) ++stand.gesamt;
      stand.gesamt_bytes += e.groesse;
    }
    bericht_.ausgelassen = links;
    umzug_fortschritt(letzte_ms_, uhr_(), stand, ereignisse_);
    for (const auto& e : plan)
      if (!e.ist_ordner) groessen_.push_back(e.groesse);
    fertig_.assign(groessen_.size(), false);
    stand_ = stand;

    // Decisions (what lies in the target, which name a file gets) are made here, in plan order;
    // only the copies with their syncs and checks run side by side.
    Kopierer kopierer(std::min(IM_FLUG, groessen_.size()),
                      [this](const Kopierauftrag& a) { return kopieren_und_pruefen(a); });
    karte_[{}] = Zielordner{ziel_, {}};
    std::size_t nummer = 0;
    for (const auto& eintrag : plan) {
      if (abbrechen_.load()) return beenden(kopierer, abbruch());
      std::vector<std::string> eltern(eintrag.teile.begin(), eintrag.teile.end() - 1);
      auto it = karte_.find(eltern);
      if (it == karte_.end()) return beenden(kopierer, fehlschlag("Plan nicht in Ordnung"));
      const Zielordner eltern_ziel = it->second;
      const std::string quellpfad = verbinden(quelle_, zusammen(eintrag.teile));
      const std::string& name = eintrag.teile.back();
      Ergebnis<void> r;
      if (eintrag.ist_ordner)
        r = ordner_behandeln(kopierer, eintrag, eltern_ziel, name);
      else
        r = datei_behandeln(kopierer, nummer++, eintrag, eltern_ziel, quellpfad, name);
      if (!r) return beenden(kopierer, std::move(r).fehler_nehmen());
      if (kopierer.offen() >= IM_FLUG) r = einsammeln(kopierer, true);
      if (!r) return beenden(kopierer, std::move(r).fehler_nehmen());
    }
    if (auto r = alle_abwarten(kopierer); !r) return std::move(r).fehler_nehmen();
    if (auto r = schlusspruefung(plan); !r) return std::move(r).fehler_nehmen();
    return std::move(bericht_);
  }

 private:
  // Results of copies that have ended, taken in; waits for one when `warten`.
  void aufnehmen(Kopierer& kopierer, bool warten) {
    while (auto e = kopierer.nehmen(warten)) {
      warten = false;
      im_flug_.erase(flug_.at(e->nummer));
      flug_.erase(e->nummer);
      if (!e->bytes) {
        if (!fehler_ || e->nummer < fehler_->first) fehler_.emplace(e->nummer, std::move(e->bytes).fehler_nehmen());
        continue;
      }
      ++bericht_.kopiert;
      bericht_.bytes += *e->bytes;
      fertig_[e->nummer] = true;
    }
  }
  // The first failure in plan order ends the move, once every copy still in flight has ended.
  Ergebnis<void> einsammeln(Kopierer& kopierer, bool warten) {
    aufnehmen(kopierer, warten);
    if (fehler_) {
      while (kopierer.offen() > 0) aufnehmen(kopierer, true);
      // A stop asked for later does not make an earlier failure one.
      return fehler_->second;
    }
    melden();
    return {};
  }
  Ergebnis<void> alle_abwarten(Kopierer& kopierer) {
    while (kopierer.offen() > 0)
      if (auto r = einsammeln(kopierer, true); !r) return r;
    return {};
  }
  // Ends the move with `fehler` after the copies in flight have ended; an earlier file's
  // failure among them comes first, as it would have without them.
  Fehler beenden(Kopierer& kopierer, Fehler fehler) {
    if (auto r = alle_abwarten(kopierer); !r) return std::move(r).fehler_nehmen();
    return fehler;
  }
  // Progress goes out in plan order: up to the first file whose copy is still in flight.
  void melden() {
    while (gemeldet_ < fertig_.size() && fertig_[gemeldet_]) {
      ++stand_.dateien;
      stand_.bytes += groessen_[gemeldet_++];
      umzug_fortschritt(letzte_ms_, uhr_(), stand_, ereignisse_);
    }
  }
  // What lies at `ziel` is looked at only once no copy in flight is headed there, and a free
  // name is sought only with none in flight: as if each copy had ended before the next began.
  Ergebnis<void> frei_von_fluegen(Kopierer& kopierer, const std::string& ziel) {
    if (im_flug_.count(ziel)) return alle_abwarten(kopierer);
    return {};
  }

  Ergebnis<void> ordner_behandeln(Kopierer& kopierer, const Planeintrag& eintrag, const Zielordner& eltern,
                                  const std::string& name) {
    std::string ziel = verbinden(eltern.pfad, name);
    std::string zielname = name;
    struct stat st {};
    bool anlegen = false;
    if (auto r = frei_von_fluegen(kopierer, ziel); !r) return r;
    if (::lstat(ziel.c_str(), &st) != 0) {
      anlegen = true;
    } else if (!S_ISDIR(st.st_mode)) {
      if (auto r = alle_abwarten(kopierer); !r) return r;
      auto frei = freier_name(eltern.pfad, name);
      if (!frei) return fehlschlag("kein freier Name");
      zielname = *frei;
      ziel = verbinden(eltern.pfad, zielname);
      anlegen = true;
    }
    if (anlegen) {
      if (int e = ordner_anlegen(ziel); e != 0) return fehlschlag(mit_fehler(ziel, e));
      ++bericht_.ordner;
    }
    auto teile = eltern.teile;
    teile.push_back(zielname);
    karte_[eintrag.teile] = Zielordner{ziel, std::move(teile)};
    return {};
  }

  Ergebnis<void> datei_behandeln(Kopierer& kopierer, std::size_t nummer, const Planeintrag& eintrag,
                                 const Zielordner& eltern, const std::string& quellpfad, const std::string& name) {
    std::string zielname = name;
    std::string ziel = verbinden(eltern.pfad, name);
    bool kopieren = true;
    bool frei_noetig = false;
    struct stat st {};
    if (auto r = frei_von_fluegen(kopierer, ziel); !r) return r;
    if (::lstat(ziel.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        auto g = dateien_gleich(quellpfad, ziel);
        if (!g) return std::move(g).fehler_nehmen();
        if (*g) {
          ++bericht_.gleich;
          kopieren = false;
        } else {
          frei_noetig = true;
        }
      } else {
        frei_noetig = true;
      }
    }
    if (frei_noetig) {
      if (auto r = alle_abwarten(kopierer); !r) return r;
      auto frei = freier_name(eltern.pfad, name);
      if (!frei) return fehlschlag("kein freier Name");
      zielname = *frei;
      ziel = verbinden(eltern.pfad, zielname);
    }
    if (kopieren) {
      im_flug_.insert(ziel);
      flug_[nummer] = ziel;
      kopierer.geben(Kopierauftrag{nummer, quellpfad, ziel});
    } else {
      fertig_[nummer] = true;
      melden();
    }
    auto teile = eltern.teile;
    teile.push_back(zielname);
    if (teile != eintrag.teile) {
      std::string von = zusammen(eintrag.teile), nach = zusammen(teile);
      umbenannt_roh_.emplace_back(von, nach);
      bericht_.umbenannt.push_back(Umbenannt{utf8_text(von), utf8_text(nach)});
    }
    return {};
  }

  // On a thread of the copier: the copy, then its check against the source.
  Kopierergebnis kopieren_und_pruefen(const Kopierauftrag& a) {
    auto n = kopie(a.quelle, a.ziel);
    if (!n) return {a.nummer, std::move(n).fehler_nehmen()};
    auto g = dateien_gleich(a.quelle, a.ziel);
    if (!g) return {a.nummer, fehlschlag("Prüfung fehlgeschlagen: " + g.fehler())};
    if (!*g) return {a.nummer, fehlschlag("Prüfung fehlgeschlagen: " + utf8_text(a.ziel) + " weicht vom Original ab")};
    return {a.nummer, *n};
  }

  // Copies through a temporary file beside the target; returns the bytes written. Runs on the
  // copier's threads: it touches nothing of the move but the stop flag and `benannt_`.
  //
  // A file that fits in one copy block is filled without a name where the file system has such
  // files, and gets its name only once it is synced: many such copies are in flight at once, and
  // a move that is killed leaves none of them behind. A larger one (or any, where there are no
  // files without a name) goes through a named temporary file, one at a time, so that a killed
  // move leaves at most that one.
  Ergebnis<std::uint64_t> kopie(const std::string& quellpfad, const std::string& ziel) {
    auto schnitt = ziel.find_last_of('/');
    if (schnitt == std::string::npos) return fehlschlag("kein Elternordner");
    const std::string ordner = ziel.substr(0, schnitt + 1);
    Deskriptor quelle(::open(quellpfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!quelle) return fehlschlag(mit_fehler(utf8_text(quellpfad), errno));
    struct stat vorher {};
    Deskriptor temp;
    if (::fstat(quelle.get(), &vorher) == 0 && static_cast<std::uint64_t>(vorher.st_size) <= KOPIERPUFFER)
      temp = Deskriptor(::open(ordner.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    const bool namenlos = static_cast<bool>(temp);
    std::unique_lock<std::mutex> einzeln(benannt_, std::defer_lock);
    std::string tmp;
    if (!namenlos) {
      einzeln.lock();
      tmp = ordner + ".kelbo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(tempnummer());
      temp = Deskriptor(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!temp) return fehlschlag(systemfehler(errno));
    }

    bool temp_da = !namenlos;
    auto weg = [&] {
      if (temp) temp.schliessen();
      if (temp_da) ::unlink(tmp.c_str());
    };
    std::unique_ptr<char[]> puffer(new char[KOPIERPUFFER]);
    std::uint64_t bytes = 0;
    for (;;) {
      if (abbrechen_.load()) {
        weg();
        return abbruch();
      }
      ssize_t n = ::read(quelle.get(), puffer.get(), KOPIERPUFFER);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        weg();
        return fehlschlag(systemfehler(e));
      }
      if (n == 0) break;
      if (int e = ganz_schreiben(temp.get(), puffer.get(), static_cast<std::size_t>(n))) {
        weg();
        return fehlschlag(systemfehler(e));
      }
      bytes += static_cast<std::uint64_t>(n);
    }
    if (::fsync(temp.get()) != 0) {
      int e = errno;
      weg();
      return fehlschlag(systemfehler(e));
    }
    struct stat st {};
    if (::fstat(quelle.get(), &st) == 0) {
      timespec zeiten[2] = {{0, UTIME_OMIT}, st.st_mtim};
      ::futimens(temp.get(), zeiten);
    }
    if (!namenlos && temp.schliessen() != 0) {
      int e = errno;
      weg();
      return fehlschlag(systemfehler(e));
    }
    struct stat belegt {};
    if (::lstat(ziel.c_str(), &belegt) == 0) {
      weg();
      return fehlschlag("belegt: " + utf8_text(ziel));
    }
    if (namenlos) {
      // A link never replaces what lies at the name.
      const std::string selbst = "/proc/self/fd/" + std::to_string(temp.get());
      if (::linkat(AT_FDCWD, selbst.c_str(), AT_FDCWD, ziel.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
          (errno == EEXIST || ::linkat(temp.get(), "", AT_FDCWD, ziel.c_str(), AT_EMPTY_PATH) != 0)) {
        int e = errno;
        weg();
        if (e == EEXIST) return fehlschlag("belegt: " + utf8_text(ziel));
        return fehlschlag(systemfehler(e));
      }
      if (temp.schliessen() != 0) {
        int e = errno;
        ::unlink(ziel.c_str());
        return fehlschlag(systemfehler(e));
      }
      return bytes;
    }
    // Neither the check above nor rename() alone is enough against a name that appears now.
    if (int e = ohne_ersetzen_umbenennen(AT_FDCWD, tmp.c_str(), AT_FDCWD, ziel.c_str())) {
      weg();
      if (e == EEXIST) return fehlschlag("belegt: " + utf8_text(ziel));
      return fehlschlag(systemfehler(e));
    }
    temp_da = false;
    return bytes;
  }

  // Every file compared once more, several at a time; the first in plan order that differs is
  // the one named, and none is begun once that is known or a stop is asked for.
  Ergebnis<void> schlusspruefung(const std::vector<Planeintrag>& plan) {
    Kopierer pruefer(std::min(PRUEFER, groessen_.size()), [](const Kopierauftrag& a) -> Kopierergebnis {
      auto g = dateien_gleich(a.quelle, a.ziel);
      if (!g || !*g) return {a.nummer, fehlschlag("")};
      return {a.nummer, std::uint64_t{0}};
    });
    std::vector<std::string> relativ;
    std::optional<std::size_t> erster;
    auto aufnehmen = [&](bool warten) {
      while (auto e = pruefer.nehmen(warten)) {
        warten = false;
        if (!e->bytes && (!erster || e->nummer < *erster)) erster = e->nummer;
      }
    };
    bool gestoppt = false;
    for (const auto& e : plan) {
      if (e.ist_ordner) continue;
      if (abbrechen_.load()) {
        gestoppt = true;
        break;
      }
      std::string rel = zusammen(e.teile);
      for (const auto& [von, nach] : umbenannt_roh_)
        if (von == rel) {
          rel = nach;
          break;
        }
      pruefer.geben(Kopierauftrag{relativ.size(), verbinden(quelle_, zusammen(e.teile)), verbinden(ziel_, rel)});
      relativ.push_back(std::move(rel));
      aufnehmen(pruefer.offen() >= PRUEFER);
      if (erster) break;
    }
    while (pruefer.offen() > 0) aufnehmen(true);
    if (erster) return fehlschlag("Schlussprüfung: " + utf8_text(relativ[*erster]) + " weicht ab oder fehlt");
    if (gestoppt) return abbruch();
    return {};
  }

  const std::atomic<bool>& abbrechen_;
  Ereignisse& ereignisse_;
  std::string quelle_;
  std::string ziel_;
  Umzugsbericht bericht_;
  std::vector<std::pair<std::string, std::string>> umbenannt_roh_;
  std::map<std::vector<std::string>, Zielordner> karte_;
  Umzugsuhr uhr_;
  std::uint64_t letzte_ms_ = 0;

  // The plan's files by number: their sizes, which have ended, and how many are reported.
  std::vector<std::uint64_t> groessen_;
  std::vector<bool> fertig_;
  std::size_t gemeldet_ = 0;
  Umzugsstand stand_;
  // Targets of the copies in flight, by file number.
  std::set<std::string> im_flug_;
  std::map<std::size_t, std::string> flug_;
  std::optional<std::pair<std::size_t, Fehler>> fehler_;
  // Held by a copy through a named temporary file, from its creation to its rename or removal.
  std::mutex benannt_;

  static Fehler abbruch() { return fehlschlag("abgebrochen", Fehlerart::abgebrochen); }
};

}  // namespace

JsonGeordnet umzugsbericht_json(const Umzugsbericht& b) {
  return json_objekt({{"kopiert", b.kopiert},
                      {"gleich", b.gleich},
                      {"bytes", b.bytes},
                      {"ordner", b.ordner},
                      {"ausgelassen", b.ausgelassen},
                      {"umbenannt", json_liste(b.umbenannt, umbenannt_json)}});
}

bool name_ueberspringen(std::string_view name, bool oben) {
  if (oben && korbordner_name(name)) return true;
  static constexpr std::string_view feste[] = {".DS_Store", ".localized", "Thumbs.db", "desktop.ini",
                                               std::string_view("Icon\r", 5), ".kelbo-ordner.json"};
  for (auto f : feste)
    if (name == f) return true;
  return name.starts_with(".kelbo-tmp-");
}

std::optional<std::string> freier_name(const std::string& ordner, std::string_view name) {
  auto punkt = name.rfind('.');
  std::string_view stamm = name, endung;
  if (punkt != std::string_view::npos && punkt != 0) {
    stamm = name.substr(0, punkt);
    endung = name.substr(punkt);
  }
  for (int n = 2; n <= 999; ++n) {
    std::string kandidat = std::string(stamm) + " (" + std::to_string(n) + ")" + std::string(endung);
    struct stat st {};
    if (::lstat(verbinden(ordner, kandidat).c_str(), &st) != 0) return kandidat;
  }
  return std::nullopt;
}

Ergebnis<bool> dateien_gleich(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) return fehlschlag(systemfehler(errno));
  if (::stat(b.c_str(), &sb) != 0) return fehlschlag(systemfehler(errno));
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  Deskriptor fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa) return fehlschlag(systemfehler(errno));
  Deskriptor fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fb) return fehlschlag(systemfehler(errno));
  std::unique_ptr<char[]> pa(new char[VERGLEICHSPUFFER]), pb(new char[VERGLEICHSPUFFER]);
  for (;;) {
    auto na = fuellen(fa.get(), pa.get(), VERGLEICHSPUFFER);
    if (!na) return std::move(na).fehler_nehmen();
    auto nb = fuellen(fb.get(), pb.get(), VERGLEICHSPUFFER);
    if (!nb) return std::move(nb).fehler_nehmen();
    if (*na != *nb) return false;
    if (std::memcmp(pa.get(), pb.get(), *na) != 0) return false;
    if (*na == 0) return true;
  }
}

Ergebnis<void> umzug_planen(const std::string& ordner, const std::vector<std::string>& teile,
                            std::vector<Planeintrag>& plan, std::uint64_t& links, int tiefe) {
  if (tiefe > TIEFE_MAX) return fehlschlag("zu tief verschachtelt: " + utf8_text(ordner));
  auto d = Verzeichnis::oeffnen(ordner.c_str());
  std::vector<std::string> namen;
  while (const dirent* e = d.naechster()) namen.emplace_back(e->d_name);
  // A listing that broke off would leave the rest of the folder behind as if moved.
  if (d.fehler()) return fehlschlag(mit_fehler(utf8_text(ordner), d.fehler()));
  std::stable_sort(namen.begin(), namen.end());  // std::string compares bytes as unsigned char
  for (const auto& name : namen) {
    if (name_ueberspringen(utf8_text(name), tiefe == 0)) continue;
    const std::string pfad = verbinden(ordner, name);
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) return fehlschlag(systemfehler(errno));
    auto unter = teile;
    unter.push_back(name);
    if (S_ISDIR(st.st_mode)) {
      plan.push_back({unter, 0, true});
      if (auto r = umzug_planen(pfad, unter, plan, links, tiefe + 1); !r) return r;
    } else if (S_ISREG(st.st_mode)) {
      plan.push_back({std::move(unter), static_cast<std::uint64_t>(st.st_size), false});
    } else if (S_ISLNK(st.st_mode)) {
      ++links;
    }
  }
  return {};
}

void umzug_fortschritt(std::uint64_t& letzte_ms, std::uint64_t jetzt, const Umzugsstand& stand, Ereignisse& ereignisse) {
  if (jetzt - letzte_ms <= 149 && stand.dateien != stand.gesamt) return;
  letzte_ms = jetzt;
  ereignisse.senden("kelbo-ordner-umzug", Json{{"dateien", stand.dateien},
                                               {"gesamt", stand.gesamt},
                                               {"bytes", stand.bytes},
                                               {"gesamt_bytes", stand.gesamt_bytes}});
}

Ergebnis<Umzugsbericht> umzug_arbeiter(const std::atomic<bool>& abbrechen, Ereignisse& ereignisse,
                                       const std::optional<std::string>& quelle, const std::string& ziel,
                                       Umzugsuhr uhr) {
  if (!quelle) return Umzugsbericht{};
  return Umzug(abbrechen, ereignisse, *quelle, ziel, uhr).laufen();
}

}  // namespace kelbo

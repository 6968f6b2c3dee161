#include "ordnerwahl/umzug.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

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

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int schliessen() {
    int r = ::close(fd);
    fd = -1;
    return r;
  }
};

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

class Umzug {
 public:
  Umzug(const std::atomic<bool>& abbrechen, Ereignisse& ereignisse, std::string quelle, std::string ziel, Umzugsuhr uhr)
      : abbrechen_(abbrechen), ereignisse_(ereignisse), quelle_(std::move(quelle)), ziel_(std::move(ziel)), uhr_(uhr) {}

  bool abgebrochen() const { return abgebrochen_; }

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

    karte_[{}] = Zielordner{ziel_, {}};
    for (const auto& eintrag : plan) {
      if (abbrechen_.load()) return abbruch();
      std::vector<std::string> eltern(eintrag.teile.begin(), eintrag.teile.end() - 1);
      auto it = karte_.find(eltern);
      if (it == karte_.end()) return fehlschlag("Plan nicht in Ordnung");
      const Zielordner eltern_ziel = it->second;
      const std::string quellpfad = verbinden(quelle_, zusammen(eintrag.teile));
      const std::string& name = eintrag.teile.back();
      if (eintrag.ist_ordner) {
        if (auto r = ordner_behandeln(eintrag, eltern_ziel, name); !r) return std::move(r).fehler_nehmen();
      } else {
        if (auto r = datei_behandeln(eintrag, eltern_ziel, quellpfad, name); !r)
          return std::move(r).fehler_nehmen();
        ++stand.dateien;
        stand.bytes += eintrag.groesse;
        umzug_fortschritt(letzte_ms_, uhr_(), stand, ereignisse_);
      }
    }
    if (auto r = schlusspruefung(plan); !r) return std::move(r).fehler_nehmen();
    return std::move(bericht_);
  }

 private:
  Ergebnis<void> ordner_behandeln(const Planeintrag& eintrag, const Zielordner& eltern, const std::string& name) {
    std::string ziel = verbinden(eltern.pfad, name);
    std::string zielname = name;
    struct stat st {};
    bool anlegen = false;
    if (::lstat(ziel.c_str(), &st) != 0) {
      anlegen = true;
    } else if (!S_ISDIR(st.st_mode)) {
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

  Ergebnis<void> datei_behandeln(const Planeintrag& eintrag, const Zielordner& eltern,
                                 const std::string& quellpfad, const std::string& name) {
    std::string zielname = name;
    std::string ziel = verbinden(eltern.pfad, name);
    bool kopieren = true;
    bool frei_noetig = false;
    struct stat st {};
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
      auto frei = freier_name(eltern.pfad, name);
      if (!frei) return fehlschlag("kein freier Name");
      zielname = *frei;
      ziel = verbinden(eltern.pfad, zielname);
    }
    if (kopieren) {
      auto n = kopie(quellpfad, ziel);
      if (!n) return std::move(n).fehler_nehmen();
      auto g = dateien_gleich(quellpfad, ziel);
      if (!g) return fehlschlag("Prüfung fehlgeschlagen: " + g.fehler());
      if (!*g) return fehlschlag("Prüfung fehlgeschlagen: " + utf8_text(ziel) + " weicht vom Original ab");
      ++bericht_.kopiert;
      bericht_.bytes += *n;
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

  // Copies through a temporary file beside the target; returns the bytes written.
  Ergebnis<std::uint64_t> kopie(const std::string& quellpfad, const std::string& ziel) {
    auto schnitt = ziel.find_last_of('/');
    if (schnitt == std::string::npos) return fehlschlag("kein Elternordner");
    const std::string tmp = ziel.substr(0, schnitt + 1) + ".kelbo-tmp-" + std::to_string(::getpid()) + "-" +
                            std::to_string(tempnummer());
    Fd quelle(::open(quellpfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (quelle.fd < 0) return fehlschlag(mit_fehler(utf8_text(quellpfad), errno));
    Fd temp(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (temp.fd < 0) return fehlschlag(systemfehler(errno));

    bool temp_da = true;
    auto weg = [&] {
      if (temp.fd >= 0) temp.schliessen();
      if (temp_da) ::unlink(tmp.c_str());
    };
    std::unique_ptr<char[]> puffer(new char[KOPIERPUFFER]);
    std::uint64_t bytes = 0;
    for (;;) {
      if (abbrechen_.load()) {
        weg();
        return abbruch();
      }
      ssize_t n = ::read(quelle.fd, puffer.get(), KOPIERPUFFER);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        weg();
        return fehlschlag(systemfehler(e));
      }
      if (n == 0) break;
      if (int e = ganz_schreiben(temp.fd, puffer.get(), static_cast<std::size_t>(n))) {
        weg();
        return fehlschlag(systemfehler(e));
      }
      bytes += static_cast<std::uint64_t>(n);
    }
    if (::fsync(temp.fd) != 0) {
      int e = errno;
      weg();
      return fehlschlag(systemfehler(e));
    }
    struct stat st {};
    if (::fstat(quelle.fd, &st) == 0) {
      timespec zeiten[2] = {{0, UTIME_OMIT}, st.st_mtim};
      ::futimens(temp.fd, zeiten);
    }
    if (temp.schliessen() != 0) {
      int e = errno;
      weg();
      return fehlschlag(systemfehler(e));
    }
    struct stat belegt {};
    if (::lstat(ziel.c_str(), &belegt) == 0) {
      weg();
      return fehlschlag("belegt: " + utf8_text(ziel));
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

  Ergebnis<void> schlusspruefung(const std::vector<Planeintrag>& plan) {
    for (const auto& e : plan) {
      if (e.ist_ordner) continue;
      if (abbrechen_.load()) return abbruch();
      std::string rel = zusammen(e.teile);
      for (const auto& [von, nach] : umbenannt_roh_)
        if (von == rel) {
          rel = nach;
          break;
        }
      auto g = dateien_gleich(verbinden(quelle_, zusammen(e.teile)), verbinden(ziel_, rel));
      if (!g || !*g) return fehlschlag("Schlussprüfung: " + utf8_text(rel) + " weicht ab oder fehlt");
    }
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
  bool abgebrochen_ = false;

  Fehler abbruch() {
    abgebrochen_ = true;
    return fehlschlag("abgebrochen");
  }
};

}  // namespace

JsonGeordnet umzugsbericht_json(const Umzugsbericht& b) {
  JsonGeordnet j = JsonGeordnet::object();
  j["kopiert"] = b.kopiert;
  j["gleich"] = b.gleich;
  j["bytes"] = b.bytes;
  j["ordner"] = b.ordner;
  j["ausgelassen"] = b.ausgelassen;
  JsonGeordnet liste = JsonGeordnet::array();
  for (const auto& u : b.umbenannt) liste.push_back(umbenannt_json(u));
  j["umbenannt"] = std::move(liste);
  return j;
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
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.fd < 0) return fehlschlag(systemfehler(errno));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fb.fd < 0) return fehlschlag(systemfehler(errno));
  std::unique_ptr<char[]> pa(new char[VERGLEICHSPUFFER]), pb(new char[VERGLEICHSPUFFER]);
  for (;;) {
    auto na = fuellen(fa.fd, pa.get(), VERGLEICHSPUFFER);
    if (!na) return std::move(na).fehler_nehmen();
    auto nb = fuellen(fb.fd, pb.get(), VERGLEICHSPUFFER);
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

Umzugsergebnis umzug_arbeiter(const std::atomic<bool>& abbrechen, Ereignisse& ereignisse,
                              const std::optional<std::string>& quelle, const std::string& ziel, Umzugsuhr uhr) {
  if (!quelle) return Umzugsergebnis(Umzugsbericht{});
  Umzug umzug(abbrechen, ereignisse, *quelle, ziel, uhr);
  auto bericht = umzug.laufen();
  if (bericht) return Umzugsergebnis(std::move(bericht));
  return Umzugsergebnis(std::move(bericht), umzug.abgebrochen() ? Umzugsende::abgebrochen : Umzugsende::gescheitert);
}

}  // namespace kelbo

#include "ordner/dateibefehle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "grund/schreiben.hpp"
#include "grund/systemfehler.hpp"
#include "grund/umbenennen.hpp"
#include "grund/utf8.hpp"
#include "ordner/papierkorb.hpp"

namespace kelbo {

namespace {

// The numbers of this command's temporary files; apart from the state files' counter.
std::atomic<std::uint64_t> temp_zaehler{0};

constexpr unsigned STATX_MASKE = STATX_BASIC_STATS | STATX_BTIME;

Fehler text(std::string_view t) { return fehlschlag(std::string(t)); }

int status(int fd, const char* name, int flags, struct statx& st) {
  return ::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_MASKE, &st) == 0 ? 0 : errno;
}

bool ist_ordner(const struct statx& st) { return S_ISDIR(st.stx_mode); }

// The target's own status without following a final link; EXDEV when the way leaves the root.
struct Stand {
  struct statx st{};
  int fehler = 0;
  explicit operator bool() const { return fehler == 0; }
};
Stand stand_von(const Wurzel& w, const Ziel& z) {
  Stand s;
  auto g = unter_oeffnen(w, z.teile, false, O_PATH);
  if (!g) {
    s.fehler = g.fehler;
    return s;
  }
  s.fehler = status(g.fd.get(), "", AT_EMPTY_PATH, s.st);
  return s;
}

// "fehlt" for a status that cannot be taken, unless the way now leads outside.
Fehler fehlt(const Stand& s) { return text(s.fehler == EXDEV ? TEXT_AUSSERHALB : "fehlt"); }

Ergebnis<Deskriptor> eltern_oeffnen(const Wurzel& w, const Ziel& z) {
  auto g = unter_oeffnen(w, z.eltern(), true, O_PATH | O_DIRECTORY);
  if (!g) return fehlschlag(oeffnungsfehler(g.fehler));
  return std::move(g.fd);
}

}  // namespace

std::uint64_t zeit_ms(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Json dateieintrag(const std::string& name, const struct statx& st) {
  const bool ordner = ist_ordner(st);
  Json e = Json::object();
  e["name"] = name;
  e["type"] = ordner ? "directory" : "file";
  e["size"] = ordner ? std::uint64_t{0} : static_cast<std::uint64_t>(st.stx_size);
  e["mtime"] = (st.stx_mask & STATX_MTIME) ? zeit_ms(st.stx_mtime) : std::uint64_t{0};
  e["ctime"] = (st.stx_mask & STATX_BTIME) ? zeit_ms(st.stx_btime) : std::uint64_t{0};
  return e;
}

namespace {

// What a listing keeps of one entry until it is sorted; its JSON is built only in sorted order.
struct Listeneintrag {
  std::string name;
  std::uint64_t groesse, mtime, ctime;
  bool ordner;
};

// Built member by member with its room reserved: the listing makes one for every entry.
Json listeneintrag_json(Listeneintrag& l) {
  Json e(Json::value_t::object);
  auto& o = e.get_ref<Json::object_t&>();
  o.reserve(5);
  o.emplace_back("name", std::move(l.name));
  o.emplace_back("type", l.ordner ? "directory" : "file");
  o.emplace_back("size", l.groesse);
  o.emplace_back("mtime", l.mtime);
  o.emplace_back("ctime", l.ctime);
  return e;
}

}  // namespace

Ergebnis<Json> readdir_in(const Wurzel& w, std::string_view pfad) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  auto g = unter_oeffnen(w, z->teile, false, O_RDONLY | O_DIRECTORY);
  if (!g) return fehlschlag(oeffnungsfehler(g.fehler));
  Verzeichnis d(std::move(g.fd));
  if (!d) return fehlschlag(systemfehler(d.fehler()));

  std::vector<Listeneintrag> liste;
  while (const dirent* e = d.naechster()) {
    std::string_view n = e->d_name;
    if (e->d_type == DT_LNK) continue;
    if (z->ist_wurzel() && korbordner_name(n)) continue;  // the trash of a disk whose root is the folder
    struct statx st;
    if (status(d.fd(), e->d_name, 0, st) != 0) continue;
    if (S_ISLNK(st.stx_mode)) continue;
    const bool ordner = ist_ordner(st);
    liste.push_back({utf8_text(n), ordner ? std::uint64_t{0} : static_cast<std::uint64_t>(st.stx_size),
                     (st.stx_mask & STATX_MTIME) ? zeit_ms(st.stx_mtime) : std::uint64_t{0},
                     (st.stx_mask & STATX_BTIME) ? zeit_ms(st.stx_btime) : std::uint64_t{0}, ordner});
  }
  // A listing that broke off is no shorter folder.
  if (d.fehler()) return fehlschlag(systemfehler(d.fehler()));
  // Sorted by position, not by moving the entries; equal names keep the system's order.
  std::vector<std::uint32_t> folge(liste.size());
  for (std::uint32_t i = 0; i < folge.size(); ++i) folge[i] = i;
  std::sort(folge.begin(), folge.end(), [&](std::uint32_t a, std::uint32_t b) {
    int c = liste[a].name.compare(liste[b].name);
    return c < 0 || (c == 0 && a < b);
  });
  Json dateien(Json::value_t::array);
  auto& feld = dateien.get_ref<Json::array_t&>();
  feld.reserve(liste.size());
  for (std::uint32_t i : folge) feld.push_back(listeneintrag_json(liste[i]));
  Json antwort = Json::object();
  antwort["files"] = std::move(dateien);
  return antwort;
}

Ergebnis<Json> stat_in(const Wurzel& w, std::string_view pfad) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  auto s = stand_von(w, *z);
  if (!s) return fehlt(s);
  std::string name = z->ist_wurzel() ? (w.teile().empty() ? std::string() : w.teile().back()) : z->name();
  return dateieintrag(utf8_text(name), s.st);
}

Ergebnis<Deskriptor> datei_oeffnen_unter(const Wurzel& w, const Ziel& z) {
  // The kind first: a folder is named as one even where it may not be opened, and a FIFO or a
  // device is never opened at all.
  if (auto s = stand_von(w, z)) {
    if (ist_ordner(s.st)) return text("ist ein Ordner");
    if (!S_ISREG(s.st.stx_mode)) return text(TEXT_KEINE_DATEI);
  }
  // Non-blocking, in case something else was put under the name since.
  auto g = unter_oeffnen(w, z.teile, false, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!g) return fehlschlag(oeffnungsfehler(g.fehler));
  struct statx st;
  if (int e = status(g.fd.get(), "", AT_EMPTY_PATH, st)) return fehlschlag(systemfehler(e));
  if (ist_ordner(st)) return text("ist ein Ordner");
  if (!S_ISREG(st.stx_mode)) return text(TEXT_KEINE_DATEI);
  if (::fcntl(g.fd.get(), F_SETFL, 0) != 0) return fehlschlag(systemfehler(errno));
  return std::move(g.fd);
}

Ergebnis<Bytes> lesen_in(const Wurzel& w, std::string_view pfad) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  auto fd = datei_oeffnen_unter(w, *z);
  if (!fd) return std::move(fd).fehler_nehmen();
  struct stat st;
  Bytes daten;
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) daten.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t puffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd->get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehlschlag(systemfehler(errno));
    }
    if (n == 0) break;
    daten.insert(daten.end(), puffer, puffer + n);
  }
  return daten;
}

Ergebnis<Schreibplatz> temp_anlegen(const Wurzel& w, const Ziel& z) {
  if (z.ist_wurzel()) return text("Ziel ist ein Ordner");
  if (auto g = unter_oeffnen(w, z.teile, true, O_PATH)) {
    struct statx st;
    if (status(g.fd.get(), "", AT_EMPTY_PATH, st) == 0 && ist_ordner(st)) return text("Ziel ist ein Ordner");
  }
  if (z.teile.empty()) return text("kein Elternordner");
  auto ordner = ordner_anlegen_unter(w, z.eltern());
  if (!ordner) return std::move(ordner).fehler_nehmen();
  Schreibplatz p;
  p.ordner = std::move(*ordner);
  p.name = z.name();
  // The bytes go into a file without a name, which a killed process leaves nowhere; it gets its
  // name only when it is complete.
  p.datei = Deskriptor(::openat(p.ordner.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (p.datei) return p;
  // Created new, never truncated: a name left behind by an earlier process with the same id is
  // passed over, and a failed open removes nothing it did not create.
  for (int versuch = 0;; ++versuch) {
    p.temp = ".kelbo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_zaehler.fetch_add(1));
    p.datei = Deskriptor(
        ::openat(p.ordner.get(), p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (p.datei) return p;
    if (errno != EEXIST || versuch == 99) return fehlschlag(systemfehler(errno));
  }
}

void temp_verwerfen(Schreibplatz& p) {
  p.datei.schliessen();
  if (p.ordner && !p.temp.empty()) ::unlinkat(p.ordner.get(), p.temp.c_str(), 0);
}

namespace {

// Gives the file without a name a temporary name beside the target: 0 or the errno. A name left
// behind by an earlier process with the same id is passed over.
int temp_benennen(Schreibplatz& p) {
  const std::string selbst = "/proc/self/fd/" + std::to_string(p.datei.get());
  for (int versuch = 0;; ++versuch) {
    std::string temp = ".kelbo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_zaehler.fetch_add(1));
    int r = ::linkat(AT_FDCWD, selbst.c_str(), p.ordner.get(), temp.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = ::linkat(p.datei.get(), "", p.ordner.get(), temp.c_str(), AT_EMPTY_PATH);
    if (r == 0) {
      p.temp = std::move(temp);
      return 0;
    }
    if (errno != EEXIST || versuch == 99) return errno;
  }
}

}  // namespace

Ergebnis<Json> temp_einsetzen(Schreibplatz& p) {
  if (p.temp.empty()) {
    if (int e = temp_benennen(p)) {
      temp_verwerfen(p);
      return fehlschlag(systemfehler(e));
    }
  }
  if (::close(p.datei.loslassen()) != 0) {
    int e = errno;
    temp_verwerfen(p);
    return fehlschlag(systemfehler(e));
  }
  // Held past the rename, the replaced file's pages are freed when its holder goes, not inside
  // the rename: the direct write answers first.
  p.ersetzt = Deskriptor(::openat(p.ordner.get(), p.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::renameat(p.ordner.get(), p.temp.c_str(), p.ordner.get(), p.name.c_str()) != 0) {
    int e = errno;
    temp_verwerfen(p);
    return fehlschlag(systemfehler(e));
  }
  struct statx st;
  if (int e = status(p.ordner.get(), p.name.c_str(), 0, st)) return fehlschlag(systemfehler(e));
  Json a = Json::object();
  a["size"] = static_cast<std::uint64_t>(st.stx_size);
  a["mtime"] = zeit_ms(st.stx_mtime);
  return a;
}

Ergebnis<Json> schreiben_in(const Wurzel& w, std::string_view pfad, std::span<const std::uint8_t> daten) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  auto p = temp_anlegen(w, *z);
  if (!p) return std::move(p).fehler_nehmen();
  if (int e = ganz_schreiben(p->datei.get(), daten.data(), daten.size())) {
    temp_verwerfen(*p);
    return fehlschlag(systemfehler(e));
  }
  return temp_einsetzen(*p);
}

Ergebnis<Json> mkdir_in(const Wurzel& w, std::string_view pfad) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  if (auto g = unter_oeffnen(w, z->teile, true, O_PATH)) {
    struct statx st;
    if (status(g.fd.get(), "", AT_EMPTY_PATH, st) == 0 && !ist_ordner(st))
      return text("Unter diesem Namen liegt eine Datei");
  }
  auto d = ordner_anlegen_unter(w, z->teile);
  if (!d) return std::move(d).fehler_nehmen();
  return Json(nullptr);
}

Ergebnis<Json> rename_in(const Wurzel& w, std::string_view von, std::string_view nach) {
  auto q = pfad_aufloesen(w, von);
  if (!q) return std::move(q).fehler_nehmen();
  auto z = pfad_aufloesen(w, nach);
  if (!z) return std::move(z).fehler_nehmen();
  if (q->ist_wurzel() || z->ist_wurzel()) return text("Die Wurzel wird nicht umbenannt");
  auto sq = stand_von(w, *q);
  if (!sq) return fehlt(sq);
  if (stand_von(w, *z)) return text("belegt");
  if (z->teile.size() >= q->teile.size() && std::equal(q->teile.begin(), q->teile.end(), z->teile.begin()))
    return text("Ein Ordner wandert nicht in sich selbst");
  auto q_ordner = eltern_oeffnen(w, *q);
  if (!q_ordner) return std::move(q_ordner).fehler_nehmen();
  auto z_ordner = ordner_anlegen_unter(w, z->eltern());
  if (!z_ordner) return std::move(z_ordner).fehler_nehmen();
  const char* alt = q->name().c_str();
  const char* neu = z->name().c_str();
  // Never over a name that appeared since the check: that would destroy what lies there.
  if (int e = ohne_ersetzen_umbenennen(q_ordner->get(), alt, z_ordner->get(), neu)) {
    if (e == EEXIST) return text("belegt");
    return fehlschlag(systemfehler(e));
  }
  return Json(nullptr);
}

Ergebnis<Json> loeschen_in(const Wurzel& w, std::string_view pfad) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  if (z->ist_wurzel()) return text("Die Wurzel wird nicht gelöscht");
  auto s = stand_von(w, *z);
  if (!s) return fehlt(s);
  if (ist_ordner(s.st)) return text("ist ein Ordner");
  auto ordner = eltern_oeffnen(w, *z);
  if (!ordner) return std::move(ordner).fehler_nehmen();
  auto r = papierkorb_unter(ordner->get(), z->name());
  if (!r) return std::move(r).fehler_nehmen();
  return Json(nullptr);
}

Ergebnis<Json> rmdir_in(const Wurzel& w, std::string_view pfad, bool rekursiv) {
  auto z = pfad_aufloesen(w, pfad);
  if (!z) return std::move(z).fehler_nehmen();
  if (z->ist_wurzel()) return text("Die Wurzel wird nicht gelöscht");
  auto s = stand_von(w, *z);
  if (!s) return fehlt(s);
  if (!ist_ordner(s.st)) return text("ist kein Ordner");
  auto ordner = eltern_oeffnen(w, *z);
  if (!ordner) return std::move(ordner).fehler_nehmen();
  const char* name = z->name().c_str();

  bool leer = true;
  {
    Deskriptor fd(::openat(ordner->get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fehlschlag(systemfehler(errno));
    Verzeichnis d(std::move(fd));
    if (!d) return fehlschlag(systemfehler(d.fehler()));
    // An entry that cannot be read still counts.
    leer = !d.naechster() && d.fehler() == 0;
  }
  if (leer) {
    if (::unlinkat(ordner->get(), name, AT_REMOVEDIR) != 0) return fehlschlag(systemfehler(errno));
    return Json("entfernt");
  }
  if (!rekursiv) return text("nicht leer");
  auto r = papierkorb_unter(ordner->get(), z->name());
  if (!r) return std::move(r).fehler_nehmen();
  return Json("papierkorb");
}

}  // namespace kelbo

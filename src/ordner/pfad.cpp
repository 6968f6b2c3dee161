/*
 * Opens paths beneath a root directory so that no lookup, links included, ends outside it. A
 * Wurzel holds a descriptor of the canonical root, opened without following links, together with
 * the root's components, device and inode. unter_oeffnen tries openat2 with RESOLVE_BENEATH first
 * and falls back to schrittweise, the walk done by hand, when openat2 is missing, answers EXDEV or
 * EAGAIN, or nur_schrittweise forces it. pfad_zerlegen checks a page path; pfad_aufloesen then
 * requires that its deepest existing prefix stays beneath the root. ordner_anlegen_unter creates
 * missing levels one at a time through the same checks.
 */
#include "ordner/pfad.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {

// A page path may have at most 32 components, and each component at most 255 bytes.
constexpr std::size_t MAX_TEILE = 32;
constexpr std::size_t MAX_NAME = 255;
constexpr int MAX_VERKNUEPFUNGEN = 40;  // what the kernel allows on one lookup

// Process-wide and shared by all threads; set by nur_schrittweise, so every later call uses the
// walk.
std::atomic<bool> schrittweise_erzwungen{false};
// Latched once openat2 answers ENOSYS, so later calls skip the syscall.
std::atomic<bool> openat2_fehlt{false};

// Rejects ':', '\\', C0 controls, DEL and the C1 controls in UTF-8; for "a\xC2\x85", i=1 sees 0xC2
// and then 0x85, so the result is true.
bool verbotenes_zeichen(std::string_view teil) {
  for (std::size_t i = 0; i < teil.size(); ++i) {
    auto c = static_cast<unsigned char>(teil[i]);
    if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < teil.size()) {
      auto d = static_cast<unsigned char>(teil[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Splits at every '/', keeping empty components; because the loop runs while i <= size, "a//b/"
// gives "a", "", "b", "" and an empty input gives one empty string.
std::vector<std::string> zerteilen(std::string_view pfad) {
  std::vector<std::string> teile;
  std::size_t i = 0;
  while (i <= pfad.size()) {
    auto j = pfad.find('/', i);
    if (j == std::string_view::npos) j = pfad.size();
    teile.emplace_back(pfad.substr(i, j - i));
    i = j + 1;
  }
  return teile;
}

std::string verbinden(std::span<const std::string> teile) {
  std::string s;
  for (const auto& t : teile) {
    if (!s.empty()) s += '/';
    s += t;
  }
  return s;
}

bool ist_verknuepfung(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

// The walk without openat2: one component at a time, each opened without following a link;
// links are read and followed by hand. The position is kept as a descriptor while it lies
// inside the root, and as components of the canonical root's ancestors while a link's ".."
// or absolute target has taken it above the root; any other way out is EXDEV.
Geoeffnet schrittweise(const Wurzel& w, std::span<const std::string> teile, bool letzten_folgen, int flags) {
  const auto& r = w.teile();
  // A deque, so that a link's target components can be put in front of the ones still to walk.
  std::deque<std::string> rest(teile.begin(), teile.end());
  // Descriptors of the directories entered below the root; when it is empty, the position is the
  // root itself.
  std::vector<Deskriptor> stapel;
  bool draussen = false;
  std::vector<std::string> aussen;
  int verknuepfungen = 0;

  auto aktuell = [&] { return stapel.empty() ? w.fd() : stapel.back().get(); };
  // At the root, ".." steps outside to the root's parent components. With root "/" (r empty), and
  // when already at "/" outside, it stays put, as the kernel does.
  auto nach_oben = [&] {
    if (draussen) {
      if (!aussen.empty()) aussen.pop_back();
    } else if (!stapel.empty()) {
      stapel.pop_back();
    } else if (!r.empty()) {
      draussen = true;
      aussen.assign(r.begin(), r.end() - 1);
    }
  };
  // For an absolute target the position becomes "/"; this is outside unless the root is "/"
  // itself.
  auto nach_ganz_oben = [&] {
    stapel.clear();
    draussen = !r.empty();
    aussen.clear();
  };

  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      nach_oben();
      continue;
    }
    if (draussen) {
      // Above the root only the way back down into it leads anywhere we may go.
      if (aussen.size() < r.size() && r[aussen.size()] == name) {
        aussen.push_back(name);
        if (aussen.size() == r.size()) {
          draussen = false;
          stapel.clear();
        }
        continue;
      }
      return {Deskriptor{}, EXDEV};
    }
    const bool letzter = rest.empty();
    // O_NOFOLLOW opens a link as itself, so fstat can tell it apart before anything follows it.
    Deskriptor n(::openat(aktuell(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!n) return {Deskriptor{}, errno};
    struct stat st;
    if (::fstat(n.get(), &st) != 0) return {Deskriptor{}, errno};
    if (S_ISLNK(st.st_mode) && (!letzter || letzten_folgen)) {
      // The 41st link on one walk fails with ELOOP.
      if (++verknuepfungen > MAX_VERKNUEPFUNGEN) return {Deskriptor{}, ELOOP};
      char puffer[PATH_MAX];
      // An empty name makes readlinkat read the link that the O_PATH descriptor itself refers to.
      ssize_t l = ::readlinkat(n.get(), "", puffer, sizeof puffer);
      if (l < 0) return {Deskriptor{}, errno};
      // A target that fills the whole buffer may be cut off, so it counts as too long.
      if (static_cast<std::size_t>(l) >= sizeof puffer) return {Deskriptor{}, ENAMETOOLONG};
      std::string_view ziel(puffer, static_cast<std::size_t>(l));
      if (ziel.empty()) return {Deskriptor{}, ENOENT};
      if (ziel.front() == '/') nach_ganz_oben();
      auto neu = zerteilen(ziel);
      rest.insert(rest.begin(), neu.begin(), neu.end());
      continue;
    }
    // Reached for a link only when letzten_folgen is false, so O_NOFOLLOW keeps the caller's open
    // on the link itself.
    if (letzter) {
      Deskriptor e(::openat(aktuell(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      if (!e) return {Deskriptor{}, errno};
      return {std::move(e), 0};
    }
    if (!S_ISDIR(st.st_mode)) return {Deskriptor{}, ENOTDIR};
    stapel.push_back(std::move(n));
  }
  if (draussen) return {Deskriptor{}, EXDEV};
  // Reached when the path ends in ".", "..", an empty component, or a step back into the root; the
  // current directory is opened.
  Deskriptor e(::openat(aktuell(), ".", flags | O_CLOEXEC));
  if (!e) return {Deskriptor{}, errno};
  return {std::move(e), 0};
}

// The canonical root holds no link anywhere along it: one that is there now was put in since,
// and is not followed.
Deskriptor ohne_verknuepfung_oeffnen(const std::string& kanonisch, const std::vector<std::string>& teile) {
  // RESOLVE_NO_SYMLINKS makes any link in the path fail; only ENOSYS and EAGAIN go on to the
  // manual walk, any other error is returned as failure.
  if (!schrittweise_erzwungen.load(std::memory_order_relaxed) && !openat2_fehlt.load(std::memory_order_relaxed)) {
    open_how wie{};
    wie.flags = static_cast<std::uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
    wie.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, kanonisch.c_str(), &wie, sizeof wie);
    if (fd >= 0) return Deskriptor(static_cast<int>(fd));
    const int e = errno;
    if (e == ENOSYS)
      openat2_fehlt.store(true, std::memory_order_relaxed);
    else if (e != EAGAIN)
      return Deskriptor{};
  }
  // A relative canonical path is walked from the working directory; each component is opened with
  // O_NOFOLLOW and O_DIRECTORY, and the final fstat requires a directory.
  Deskriptor d(::open(kanonisch.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& t : teile) {
    if (!d) return Deskriptor{};
    d = Deskriptor(::openat(d.get(), t.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st;
  if (!d || ::fstat(d.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return Deskriptor{};
  return d;
}

}  // namespace

// With an epoch given, only a mismatch fails (epoche 5, aktuell 6 fails whatever gewechselt says);
// without one, the flag decides.
Ergebnis<void> epoche_pruefen(std::uint64_t aktuell, bool gewechselt, std::optional<std::uint64_t> epoche) {
  if (epoche ? *epoche != aktuell : gewechselt) return fehlschlag(std::string(TEXT_GEWECHSELT), Fehlerart::gewechselt);
  return {};
}

// Leading and trailing slashes are trimmed, so "/a/b/" gives a, b and "///" gives no components
// (the root itself); an inner "//" yields an empty component and is refused.
Ergebnis<std::vector<std::string>> pfad_zerlegen(std::string_view seitenpfad) {
  auto a = seitenpfad.find_first_not_of('/');
  if (a == std::string_view::npos) return std::vector<std::string>{};
  auto b = seitenpfad.find_last_not_of('/');
  std::string_view gekuerzt = seitenpfad.substr(a, b - a + 1);
  auto teile = zerteilen(gekuerzt);
  for (const auto& t : teile) {
    if (t.empty() || t == "." || t == ".." || verbotenes_zeichen(t))
      return fehlschlag("Pfad nicht erlaubt: " + std::string(gekuerzt));
    if (t.size() > MAX_NAME) return fehlschlag("Name zu lang");
  }
  if (teile.size() > MAX_TEILE) return fehlschlag("Pfad zu tief");
  return teile;
}

// Empty components are dropped, so "/srv/w" gives srv, w. Device and inode let besteht tell
// whether the path now names another directory.
Ergebnis<Wurzel> Wurzel::oeffnen(const std::string& kanonisch) {
  Wurzel w;
  for (auto& t : zerteilen(kanonisch))
    if (!t.empty()) w.teile_.push_back(std::move(t));
  w.fd_ = ohne_verknuepfung_oeffnen(kanonisch, w.teile_);
  struct stat st;
  if (!w.fd_ || ::fstat(w.fd_.get(), &st) != 0) return fehlschlag(std::string(TEXT_AUSSERHALB));
  w.pfad_ = kanonisch;
  w.geraet_ = st.st_dev;
  w.knoten_ = st.st_ino;
  return w;
}

// stat goes by the path and follows links; true only while the path still reaches the same device
// and inode.
bool Wurzel::besteht() const {
  struct stat st;
  return ::stat(pfad_.c_str(), &st) == 0 && st.st_dev == geraet_ && st.st_ino == knoten_;
}

// The path is taken relative to the root descriptor, with "." for no components; O_NOFOLLOW
// concerns only the last component.
Geoeffnet unter_oeffnen(const Wurzel& w, std::span<const std::string> teile, bool letzten_folgen, int flags) {
  if (!schrittweise_erzwungen.load(std::memory_order_relaxed) && !openat2_fehlt.load(std::memory_order_relaxed)) {
    std::string rel = teile.empty() ? std::string(".") : verbinden(teile);
    open_how wie{};
    wie.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | (letzten_folgen ? 0 : O_NOFOLLOW));
    wie.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, w.fd(), rel.c_str(), &wie, sizeof wie);
    if (fd >= 0) return {Deskriptor(static_cast<int>(fd)), 0};
    int e = errno;
    if (e == ENOSYS)
      openat2_fehlt.store(true, std::memory_order_relaxed);
    else if (e != EXDEV && e != EAGAIN)
      return {Deskriptor{}, e};
    // EXDEV: an absolute link or a ".." the kernel will not judge beneath the root; EAGAIN: a
    // rename raced the lookup. The walk gives the answer in both cases.
  }
  return schrittweise(w, teile, letzten_folgen, flags);
}

std::string oeffnungsfehler(int fehler) {
  return fehler == EXDEV ? std::string(TEXT_AUSSERHALB) : systemfehler(fehler);
}

Ergebnis<Ziel> pfad_aufloesen(const Wurzel& w, std::string_view seitenpfad) {
  auto teile = pfad_zerlegen(seitenpfad);
  if (!teile) return std::move(teile).fehler_nehmen();
  Ziel z;
  z.teile = std::move(*teile);
  z.pfad = w.pfad();
  for (const auto& t : z.teile) {
    // No separator is added after a root that already ends in '/', so root "/" with a, b gives
    // "/a/b".
    if (z.pfad.empty() || z.pfad.back() != '/') z.pfad += '/';
    z.pfad += t;
  }

  // The deepest existing path on the way up; what it resolves to must stay beneath the root.
  const std::span<const std::string> alle(z.teile);
  // Root /r with "a/b/c" where only a exists: k=3 and k=2 fail both ways with ENOENT, k=1 opens,
  // the loop stops. EXDEV at any step means the path leads outside.
  for (std::size_t k = alle.size();; --k) {
    // Nothing below the root exists yet, so the root itself must still be the directory that was
    // opened.
    if (k == 0) {
      if (!w.besteht()) return fehlschlag(std::string(TEXT_AUSSERHALB));
      break;
    }
    auto kandidat = alle.first(k);
    auto gefolgt = unter_oeffnen(w, kandidat, true, O_PATH);
    if (gefolgt) break;
    if (gefolgt.fehler == EXDEV) return fehlschlag(std::string(TEXT_AUSSERHALB));
    auto selbst = unter_oeffnen(w, kandidat, false, O_PATH);
    if (selbst) return fehlschlag(systemfehler(gefolgt.fehler));  // a link that leads nowhere
    if (selbst.fehler == EXDEV) return fehlschlag(std::string(TEXT_AUSSERHALB));
  }

  // The final component must not be a link even when its target lies beneath the root.
  if (!alle.empty()) {
    auto selbst = unter_oeffnen(w, alle, false, O_PATH);
    if (selbst && ist_verknuepfung(selbst.fd.get())) return fehlschlag(std::string(TEXT_VERKNUEPFUNG));
  }
  return z;
}

Ergebnis<Ziel> pfad_aufloesen(const std::string& wurzel, std::string_view seitenpfad) {
  // A bad page path fails before the root is opened at all.
  auto teile = pfad_zerlegen(seitenpfad);
  if (!teile) return std::move(teile).fehler_nehmen();
  auto w = Wurzel::oeffnen(wurzel);
  if (!w) return std::move(w).fehler_nehmen();
  return pfad_aufloesen(*w, seitenpfad);
}

// Each level is opened through unter_oeffnen and created with mkdirat relative to the previous
// level's descriptor. EEXIST is accepted because another process may create a level concurrently.
// The result is an O_PATH descriptor of the deepest directory.
Ergebnis<Deskriptor> ordner_anlegen_unter(const Wurzel& w, std::span<const std::string> teile) {
  auto start = unter_oeffnen(w, {}, true, O_PATH | O_DIRECTORY);
  if (!start) return fehlschlag(oeffnungsfehler(start.fehler));
  Deskriptor aktuell = std::move(start.fd);
  for (std::size_t i = 0; i < teile.size(); ++i) {
    auto bis = teile.first(i + 1);
    auto g = unter_oeffnen(w, bis, true, O_PATH | O_DIRECTORY);
    if (!g) {
      if (g.fehler == EXDEV) return fehlschlag(std::string(TEXT_AUSSERHALB));
      int angelegt = ::mkdirat(aktuell.get(), teile[i].c_str(), 0777) == 0 ? 0 : errno;
      if (angelegt != 0 && angelegt != EEXIST) return fehlschlag(systemfehler(angelegt));
      g = unter_oeffnen(w, bis, true, O_PATH | O_DIRECTORY);
      if (!g) {
        if (g.fehler == EXDEV) return fehlschlag(std::string(TEXT_AUSSERHALB));
        // Something that is no directory lies there: the last level cannot be created, a
        // level above blocks the way.
        if (angelegt == EEXIST) return fehlschlag(systemfehler(i + 1 == teile.size() ? EEXIST : ENOTDIR));
        return fehlschlag(systemfehler(g.fehler));
      }
    }
    aktuell = std::move(g.fd);
  }
  return aktuell;
}

// Applies to every thread and to every later call of unter_oeffnen and Wurzel::oeffnen.
void nur_schrittweise(bool an) { schrittweise_erzwungen.store(an, std::memory_order_relaxed); }

}  // namespace kelbo

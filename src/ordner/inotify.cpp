#include "ordner/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {

constexpr std::uint32_t MASKE = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// Below the root a link to a folder is an entry like any other: following it could leave the
// tree or run in a circle.
constexpr std::uint32_t MASKE_UNTER = MASKE | IN_DONT_FOLLOW;

// A flood of changes must not keep the stop request waiting for ever.
constexpr int PUFFER_JE_RUNDE = 16;

std::string verbinden(const std::string& ordner, const char* name) {
  return ordner == "/" ? "/" + std::string(name) : ordner + "/" + name;
}

std::string ohne_schraegstrich_am_ende(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string ursache(int e) {
  if (e == ENOSPC) return "die Grenze des Systems für beobachtete Ordner ist erreicht (" + systemfehler(e) + ")";
  if (e == EMFILE) return "die Grenze des Systems für Dateibeobachtungen ist erreicht (" + systemfehler(e) + ")";
  return systemfehler(e);
}

// The folder vanished, turned into something else or may not be read: nothing to watch there.
bool uebergehbar(int e) { return e == ENOENT || e == ENOTDIR || e == EACCES || e == ELOOP; }

bool ist_ordner(int dirfd, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return fstatat(dirfd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool nur_punkte(const char* n) { return (n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0); }

}  // namespace

struct Dateiwache::Innen {
  std::string wurzel;
  int fd = -1;
  int stopp = -1;
  Empfaenger empfaenger;
  std::unordered_map<int, std::string> ordner;               // watch → folder path
  std::unordered_map<std::uint32_t, std::string> wegbewegt;  // cookie → folder moved away, partner not seen yet
  std::thread leser;

  ~Innen() {
    if (leser.joinable()) {
      std::uint64_t eins = 1;
      while (write(stopp, &eins, sizeof eins) < 0 && errno == EINTR) {
      }
      leser.join();
    }
    if (fd >= 0) close(fd);
    if (stopp >= 0) close(stopp);
  }

  void melden(Aenderungsart art, std::vector<std::string> pfade) {
    if (!pfade.empty()) empfaenger(Aenderung{art, std::move(pfade)});
  }

  // Watches `start` and every folder below it. The watch is added before the folder is listed, so
  // an entry made in between is either listed or arrives as a change. With `funde`, every entry
  // found is collected. `streng`: a folder that cannot be watched for a reason other than having
  // vanished or being unreadable ends the walk with a description; the root must always succeed.
  Ergebnis<void> einlesen(const std::string& start, std::vector<std::string>* funde, bool streng) {
    std::vector<std::string> stapel{start};
    while (!stapel.empty()) {
      std::string d = std::move(stapel.back());
      stapel.pop_back();
      int wd = inotify_add_watch(fd, d.c_str(), d == wurzel ? MASKE : MASKE_UNTER);
      if (wd < 0) {
        int e = errno;
        if (streng && (d == wurzel || !uebergehbar(e)))
          return fehlschlag("Der Ordner " + d + " kann nicht beobachtet werden: " + ursache(e));
        continue;
      }
      ordner[wd] = d;
      DIR* dir = opendir(d.c_str());
      if (!dir) continue;
      while (const dirent* e = readdir(dir)) {
        if (nur_punkte(e->d_name)) continue;
        std::string p = verbinden(d, e->d_name);
        if (ist_ordner(dirfd(dir), *e)) stapel.push_back(p);
        if (funde) funde->push_back(std::move(p));
      }
      closedir(dir);
    }
    return {};
  }

  void neuer_ordner(const std::string& pfad) {
    std::vector<std::string> funde{pfad};
    (void)einlesen(pfad, &funde, false);
    melden(Aenderungsart::angelegt, std::move(funde));
  }

  // Changes were lost: watch the tree as it is now and report every top-level entry, so that
  // whoever listens reads the folder again.
  void neu_einlesen() {
    auto alt = std::move(ordner);
    ordner.clear();
    wegbewegt.clear();
    (void)einlesen(wurzel, nullptr, false);
    for (const auto& [wd, p] : alt)
      if (!ordner.contains(wd)) inotify_rm_watch(fd, wd);
    std::vector<std::string> oben;
    if (DIR* dir = opendir(wurzel.c_str())) {
      while (const dirent* e = readdir(dir))
        if (!nur_punkte(e->d_name)) oben.push_back(verbinden(wurzel, e->d_name));
      closedir(dir);
    }
    melden(Aenderungsart::neu_eingelesen, std::move(oben));
  }

  static bool darin(const std::string& p, const std::string& ordner_pfad) {
    return p == ordner_pfad || (p.size() > ordner_pfad.size() && p.compare(0, ordner_pfad.size(), ordner_pfad) == 0 &&
                                p[ordner_pfad.size()] == '/');
  }

  void umbenennen(const std::string& alt, const std::string& neu) {
    for (auto& [wd, p] : ordner)
      if (darin(p, alt)) p = neu + p.substr(alt.size());
  }

  // A folder moved away whose arrival was not seen has left the tree: stop watching it.
  void wegbewegte_aufloesen() {
    for (const auto& [cookie, weg] : wegbewegt) {
      for (auto it = ordner.begin(); it != ordner.end();) {
        if (darin(it->second, weg)) {
          inotify_rm_watch(fd, it->first);
          it = ordner.erase(it);
        } else {
          ++it;
        }
      }
    }
    wegbewegt.clear();
  }

  void ereignis(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      neu_einlesen();
      return;
    }
    auto it = ordner.find(ev.wd);
    if (it == ordner.end()) return;
    if (ev.mask & IN_IGNORED) {
      std::string d = std::move(it->second);
      ordner.erase(it);
      // Removed by the kernel while the folder is still there (an unmount, for one): lost.
      struct stat st {};
      if (lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) neu_einlesen();
      return;
    }
    if (ev.mask & IN_UNMOUNT) return;
    std::string pfad = ev.len > 0 && ev.name[0] ? verbinden(it->second, ev.name) : it->second;
    const bool ist_dir = ev.mask & IN_ISDIR;
    if (ist_dir && (ev.mask & IN_CREATE)) {
      neuer_ordner(pfad);
      return;
    }
    if (ist_dir && (ev.mask & IN_MOVED_FROM)) {
      wegbewegt[ev.cookie] = pfad;
      melden(Aenderungsart::verschoben, {pfad});
      return;
    }
    if (ist_dir && (ev.mask & IN_MOVED_TO)) {
      auto alt = wegbewegt.find(ev.cookie);
      if (alt == wegbewegt.end()) {
        neuer_ordner(pfad);
        return;
      }
      umbenennen(alt->second, pfad);
      wegbewegt.erase(alt);
      melden(Aenderungsart::verschoben, {pfad});
      return;
    }
    Aenderungsart art = Aenderungsart::metadaten;
    if (ev.mask & IN_CREATE)
      art = Aenderungsart::angelegt;
    else if (ev.mask & IN_DELETE)
      art = Aenderungsart::entfernt;
    else if (ev.mask & IN_MODIFY)
      art = Aenderungsart::geaendert;
    else if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO))
      art = Aenderungsart::verschoben;
    melden(art, {std::move(pfad)});
  }

  // Reads what the kernel has queued, at most a few buffers; true when the queue is empty.
  bool abholen() {
    alignas(inotify_event) char puffer[64 * 1024];
    for (int runde = 0; runde < PUFFER_JE_RUNDE; ++runde) {
      ssize_t n = read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      for (const char* z = puffer; z < puffer + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(z);
        z += sizeof(inotify_event) + ev->len;
        ereignis(*ev);
      }
    }
    return false;
  }

  void lesen() {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopp, POLLIN, 0}};
    for (;;) {
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) {
        // What happened before the stop is still told.
        abholen();
        return;
      }
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      // Both halves of a move normally arrive together; only with the queue drained is a half
      // without its partner known to be one.
      if (abholen()) wegbewegte_aufloesen();
    }
  }
};

Dateiwache::Dateiwache(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

Dateiwache::~Dateiwache() = default;

Ergebnis<std::unique_ptr<Dateiwache>> Dateiwache::starten(const std::string& wurzel, Empfaenger empfaenger) {
  auto innen = std::make_unique<Innen>();
  innen->wurzel = ohne_schraegstrich_am_ende(wurzel);
  innen->empfaenger = std::move(empfaenger);
  innen->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (innen->fd < 0) return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + ursache(errno));
  innen->stopp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (innen->stopp < 0) return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + ursache(errno));
  if (auto r = innen->einlesen(innen->wurzel, nullptr, true); !r) return std::move(r).fehler_nehmen();
  try {
    innen->leser = std::thread([w = innen.get()] { w->lesen(); });
  } catch (const std::system_error& f) {
    return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + systemfehler(f.code().value()));
  }
  return std::unique_ptr<Dateiwache>(new Dateiwache(std::move(innen)));
}

}  // namespace kelbo

#include "ordner/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "grund/deskriptor.hpp"
#include "grund/systemfehler.hpp"

namespace kelbo {

namespace {

constexpr std::uint32_t MASKE =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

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

std::string nicht_beobachtbar(const std::string& pfad, int e) {
  return "Der Ordner " + pfad + " kann nicht beobachtet werden: " + ursache(e);
}

}  // namespace

struct Dateiwache::Innen {
  static constexpr int KEIN = -1;

  // One watched folder. Paths are taken from the tree when a change arrives, so a move is one
  // change of place and a folder cut off from the tree is known at once.
  struct Knoten {
    int eltern = KEIN;  // the folder above; KEIN for the root and for a folder cut off
    std::string name;   // the root: its whole path
    std::unordered_map<std::string, int> kinder;
    bool geloescht = false;  // the kernel told that the folder itself was deleted
  };

  std::string wurzel;
  Deskriptor fd;
  Deskriptor stopp;
  Empfaenger empfaenger;
  int wurzel_wd = KEIN;
  std::unordered_map<int, Knoten> ordner;
  // Within one buffer: folders moved away (by the cookie of the move) and folders cut off. What
  // the buffer does not bring back has left the tree.
  std::unordered_map<std::uint32_t, int> wegbewegt;
  std::vector<int> abgehaengt;
  // A folder of the tree that could not be watched in the latest walk (a limit of the system).
  std::optional<std::string> luecke;
  // Changes may go unseen: a folder could not be watched, or the root is gone and its return
  // cannot be awaited. Whoever starts a watcher replaces such a one.
  std::atomic<bool> unvollstaendig{false};
  std::atomic<bool> ohne_wurzel{false};
  bool grund_gesagt = false;
  // While the root is gone: the watch on the folder above it, waiting for the root's name.
  int oben_wd = KEIN;
  std::thread leser;

  ~Innen() {
    if (leser.joinable()) {
      std::uint64_t eins = 1;
      while (write(stopp.get(), &eins, sizeof eins) < 0 && errno == EINTR) {
      }
      leser.join();
    }
  }

  void melden(Aenderungsart art, std::vector<std::string> pfade) {
    if (!pfade.empty()) empfaenger(Aenderung{art, std::move(pfade)});
  }

  // The folder's path, or none when it is not (or no longer) reached from the root.
  std::optional<std::string> pfad_von(int wd) const {
    std::vector<const std::string*> namen;
    for (std::size_t schritte = 0; wd != wurzel_wd; ++schritte) {
      auto it = ordner.find(wd);
      if (it == ordner.end() || it->second.eltern == KEIN || schritte > ordner.size()) return std::nullopt;
      namen.push_back(&it->second.name);
      wd = it->second.eltern;
    }
    std::string p = wurzel;
    for (auto n = namen.rbegin(); n != namen.rend(); ++n) p = verbinden(p, (*n)->c_str());
    return p;
  }

  bool liegt_in(int wd, int vorfahr) const {
    for (std::size_t schritte = 0; wd != KEIN && schritte <= ordner.size(); ++schritte) {
      if (wd == vorfahr) return true;
      auto it = ordner.find(wd);
      if (it == ordner.end()) return false;
      wd = it->second.eltern;
    }
    return false;
  }

  void loesen(int wd) {
    auto& k = ordner[wd];
    if (k.eltern == KEIN) return;
    if (auto e = ordner.find(k.eltern); e != ordner.end()) {
      auto kind = e->second.kinder.find(k.name);
      if (kind != e->second.kinder.end() && kind->second == wd) e->second.kinder.erase(kind);
    }
    k.eltern = KEIN;
  }

  void abhaengen(int wd) {
    loesen(wd);
    abgehaengt.push_back(wd);
  }

  // Puts the folder at its place; a folder that held the name before is cut off.
  void anhaengen(int wd, int eltern, const std::string& name) {
    auto& e = ordner[eltern];
    int vorher = KEIN;
    if (auto a = e.kinder.find(name); a != e.kinder.end()) {
      if (a->second == wd) return;
      vorher = a->second;
    }
    loesen(wd);
    if (vorher != KEIN) abhaengen(vorher);
    e.kinder[name] = wd;
    auto& k = ordner[wd];
    k.eltern = eltern;
    k.name = name;
  }

  // Stops watching the folder and everything below it.
  void entfernen(int wd) {
    std::vector<int> stapel{wd};
    while (!stapel.empty()) {
      int w = stapel.back();
      stapel.pop_back();
      auto it = ordner.find(w);
      if (it == ordner.end()) continue;
      for (const auto& [name, kind] : it->second.kinder) stapel.push_back(kind);
      inotify_rm_watch(fd.get(), w);
      ordner.erase(it);
    }
  }

  // Watches the folder at `start` (below `eltern` as `name`; the root has no `eltern`) and every
  // folder below it. The watch is added before the folder is listed, so an entry made in between
  // is either listed or arrives as a change. With `funde`, every entry found is collected.
  // `streng`: a folder that cannot be watched for a reason other than having vanished or being
  // unreadable ends the walk with a description; the root must always succeed.
  // Changes are read later than they happen, so a path may name another folder by the time it is
  // walked. Each folder is therefore opened once and both watched and listed through that handle;
  // a folder below must still be the one its parent listed, and a listing counts only when the
  // folder still stands at its path afterwards: what a folder holds once it has left the tree is
  // never reported under the name it had.
  Ergebnis<void> einlesen(const std::string& start, int eltern, const std::string& name,
                          std::vector<std::string>* funde, bool streng) {
    struct Offen {
      std::string pfad;
      int eltern;
      std::string name;
      std::optional<std::pair<dev_t, ino_t>> kennung;  // the folder the parent listed
    };
    std::vector<Offen> stapel{{start, eltern, name, std::nullopt}};
    while (!stapel.empty()) {
      Offen o = std::move(stapel.back());
      stapel.pop_back();
      const bool ist_wurzel = o.eltern == KEIN;
      // Below the root a link to a folder is an entry like any other: following it could leave
      // the tree or run in a circle.
      const int offen_art = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ist_wurzel ? 0 : O_NOFOLLOW);
      Deskriptor dfd(open(o.pfad.c_str(), offen_art));
      int wd = -1;
      int e = 0;
      struct stat st {};
      if (!dfd) {
        e = errno;
      } else if (fstat(dfd.get(), &st) != 0) {
        e = errno;
      } else if (o.kennung && *o.kennung != std::pair{st.st_dev, st.st_ino}) {
        // Another folder took the name; its arrival is still to be read.
        continue;
      } else {
        // The handle is followed to the folder it holds, which is never a link.
        const std::string ueber = "/proc/self/fd/" + std::to_string(dfd.get());
        wd = inotify_add_watch(fd.get(), ueber.c_str(), MASKE);
        if (wd < 0) e = errno;
      }
      if (wd < 0) {
        if (streng && (ist_wurzel || !uebergehbar(e))) return fehlschlag(nicht_beobachtbar(o.pfad, e));
        if (!uebergehbar(e)) luecke = nicht_beobachtbar(o.pfad, e);
        continue;
      }
      if (ist_wurzel) {
        wurzel_wd = wd;
        ordner[wd].name = o.pfad;
      } else {
        // The same folder seen again (the kernel gives a folder one watch): it moves here, unless
        // this place lies inside it.
        if (liegt_in(o.eltern, wd)) continue;
        anhaengen(wd, o.eltern, o.name);
      }
      Verzeichnis dir{std::move(dfd)};
      if (!dir) continue;
      std::vector<Offen> unter;
      std::vector<std::string> gefunden;
      while (const dirent* d = dir.naechster()) {
        std::string p = verbinden(o.pfad, d->d_name);
        struct stat k {};
        if (ist_ordner(dir.fd(), *d) && fstatat(dir.fd(), d->d_name, &k, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(k.st_mode))
          unter.push_back({p, wd, d->d_name, std::pair{k.st_dev, k.st_ino}});
        if (funde) gefunden.push_back(std::move(p));
      }
      // A listing that broke off leaves the folders after the break unwatched.
      if (dir.fehler() && streng && !uebergehbar(dir.fehler()))
        return fehlschlag("Der Ordner " + o.pfad + " kann nicht beobachtet werden: " + ursache(dir.fehler()));
      dir.schliessen();
      struct stat jetzt {};
      const int r = ist_wurzel ? stat(o.pfad.c_str(), &jetzt) : lstat(o.pfad.c_str(), &jetzt);
      // Moved away while it was listed: the move is still to be read, and what was listed may
      // have been made outside the tree.
      if (r != 0 || jetzt.st_dev != st.st_dev || jetzt.st_ino != st.st_ino) continue;
      for (auto& u : unter) stapel.push_back(std::move(u));
      if (funde)
        for (auto& g : gefunden) funde->push_back(std::move(g));
    }
    return {};
  }

  // Every top-level entry as one change, so that whoever listens reads the folder again.
  void alles_melden() {
    std::vector<std::string> oben;
    // A listing that breaks off names fewer entries; the event alone has the page read it all.
    auto dir = Verzeichnis::oeffnen(wurzel.c_str());
    while (const dirent* e = dir.naechster()) oben.push_back(verbinden(wurzel, e->d_name));
    melden(Aenderungsart::neu_eingelesen, std::move(oben));
  }

  // After a walk: a folder that could not be watched leaves the watcher incomplete. Said once on
  // standard error; true when there was such a folder.
  bool luecke_festhalten() {
    if (!luecke) return false;
    unvollstaendig = true;
    if (!grund_gesagt) {
      grund_gesagt = true;
      std::fprintf(stderr, "Kelbo-Desktop: Beobachter unvollständig — %s\n", luecke->c_str());
    }
    luecke.reset();
    return true;
  }

  void neuer_ordner(const std::string& pfad, int eltern, const std::string& name) {
    std::vector<std::string> funde{pfad};
    (void)einlesen(pfad, eltern, name, &funde, false);
    melden(Aenderungsart::angelegt, std::move(funde));
    // What lies in the folders that could not be watched will change unseen.
    if (luecke_festhalten()) alles_melden();
  }

  // Changes were lost: watch the tree as it is now and report every top-level entry, so that
  // whoever listens reads the folder again. A walk without gaps makes the watcher whole again.
  void neu_einlesen() {
    auto alt = std::move(ordner);
    ordner.clear();
    wegbewegt.clear();
    abgehaengt.clear();
    wurzel_wd = KEIN;
    luecke.reset();
    (void)einlesen(wurzel, KEIN, wurzel, nullptr, false);
    for (const auto& [wd, k] : alt)
      if (!ordner.contains(wd)) inotify_rm_watch(fd.get(), wd);
    if (!luecke_festhalten() && wurzel_wd != KEIN) unvollstaendig = false;
    ohne_wurzel = wurzel_wd == KEIN;
    alles_melden();
  }

  // The root was deleted: wait, through the folder above it, for a folder of its name, which
  // may already be there again.
  void wurzel_folgen() {
    wurzel_wd = KEIN;
    ohne_wurzel = true;
    const auto schnitt = wurzel.rfind('/');
    const std::string oben = schnitt == 0 || schnitt == std::string::npos ? "/" : wurzel.substr(0, schnitt);
    if (oben_wd == KEIN) oben_wd = inotify_add_watch(fd.get(), oben.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (oben_wd < 0) {
      oben_wd = KEIN;
      unvollstaendig = true;
      return;
    }
    wurzel_zurueck();
  }

  void wurzel_zurueck() {
    struct stat st {};
    if (stat(wurzel.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    neu_einlesen();
    if (wurzel_wd != KEIN && oben_wd != KEIN) {
      inotify_rm_watch(fd.get(), oben_wd);
      oben_wd = KEIN;
    }
  }

  bool oben_ereignis(const inotify_event& ev) {
    if (oben_wd == KEIN || ev.wd != oben_wd) return false;
    if (ev.mask & IN_IGNORED) {
      // The folder above went too: the root's return is no longer seen.
      oben_wd = KEIN;
      if (wurzel_wd == KEIN) unvollstaendig = true;
      return true;
    }
    const std::string_view name = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
    if ((ev.mask & IN_ISDIR) && wurzel_wd == KEIN && name == wurzel.substr(wurzel.rfind('/') + 1)) wurzel_zurueck();
    return true;
  }

  // End of a buffer: a folder moved away whose arrival the buffer did not bring, or cut off from
  // the tree otherwise, has left it; its watches go, by watch, never by path.
  void abgehaengte_aufloesen() {
    for (int wd : abgehaengt) {
      auto it = ordner.find(wd);
      if (it != ordner.end() && it->second.eltern == KEIN && wd != wurzel_wd) entfernen(wd);
    }
    abgehaengt.clear();
    wegbewegt.clear();
  }

  // The kernel dropped the watch: the folder was deleted, or it is lost while still in the tree
  // (an unmount, for one).
  void vergessen(std::unordered_map<int, Knoten>::iterator it) {
    const int wd = it->first;
    const bool verloren = !it->second.geloescht && pfad_von(wd).has_value();
    const bool wurzel_geloescht = wd == wurzel_wd && !verloren;
    loesen(wd);
    for (const auto& [name, kind] : it->second.kinder) {
      if (auto k = ordner.find(kind); k != ordner.end()) {
        k->second.eltern = KEIN;
        abgehaengt.push_back(kind);
      }
    }
    ordner.erase(wd);
    if (verloren)
      neu_einlesen();
    else if (wurzel_geloescht)
      wurzel_folgen();
  }

  void ereignis(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      neu_einlesen();
      return;
    }
    if (oben_ereignis(ev)) return;
    auto it = ordner.find(ev.wd);
    if (it == ordner.end()) return;
    if (ev.mask & IN_IGNORED) {
      vergessen(it);
      return;
    }
    if (ev.mask & IN_DELETE_SELF) {
      it->second.geloescht = true;
      return;
    }
    if (ev.mask & IN_UNMOUNT) return;
    auto ort = pfad_von(ev.wd);
    if (!ort) return;  // a folder outside the tree
    const bool mit_name = ev.len > 0 && ev.name[0];
    const std::string name = mit_name ? ev.name : "";
    std::string pfad = mit_name ? verbinden(*ort, ev.name) : *ort;
    const bool ist_dir = ev.mask & IN_ISDIR;
    auto kind = [&]() -> int {
      auto k = it->second.kinder.find(name);
      return mit_name && k != it->second.kinder.end() ? k->second : KEIN;
    };
    if (ist_dir && (ev.mask & IN_CREATE)) {
      neuer_ordner(pfad, ev.wd, name);
      return;
    }
    if (ist_dir && (ev.mask & IN_MOVED_FROM)) {
      if (int w = kind(); w != KEIN) {
        abhaengen(w);
        wegbewegt[ev.cookie] = w;
      }
      melden(Aenderungsart::verschoben, {pfad});
      return;
    }
    if (ist_dir && (ev.mask & IN_MOVED_TO)) {
      auto alt = wegbewegt.find(ev.cookie);
      if (alt == wegbewegt.end() || !ordner.contains(alt->second) || !mit_name) {
        neuer_ordner(pfad, ev.wd, name);
        return;
      }
      anhaengen(alt->second, ev.wd, name);
      wegbewegt.erase(alt);
      melden(Aenderungsart::verschoben, {pfad});
      return;
    }
    if (ist_dir && (ev.mask & IN_DELETE))
      if (int w = kind(); w != KEIN) abhaengen(w);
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

  // Reads what the kernel has queued, at most a few buffers; true when the queue is empty. Both
  // halves of a move arrive in one buffer, so each buffer settles its own moves.
  bool abholen() {
    alignas(inotify_event) char puffer[64 * 1024];
    for (int runde = 0; runde < PUFFER_JE_RUNDE; ++runde) {
      ssize_t n = read(fd.get(), puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      for (const char* z = puffer; z < puffer + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(z);
        z += sizeof(inotify_event) + ev->len;
        ereignis(*ev);
      }
      abgehaengte_aufloesen();
    }
    return false;
  }

  void lesen() {
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {stopp.get(), POLLIN, 0}};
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
      abholen();
    }
  }
};

Dateiwache::Dateiwache(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

Dateiwache::~Dateiwache() = default;

bool Dateiwache::vollstaendig() const { return !innen_->unvollstaendig && !innen_->ohne_wurzel; }

Ergebnis<std::unique_ptr<Dateiwache>> Dateiwache::starten(const std::string& wurzel, Empfaenger empfaenger) {
  auto innen = std::make_unique<Innen>();
  innen->wurzel = ohne_schraegstrich_am_ende(wurzel);
  innen->empfaenger = std::move(empfaenger);
  innen->fd = Deskriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!innen->fd) return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + ursache(errno));
  innen->stopp = Deskriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!innen->stopp) return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + ursache(errno));
  if (auto r = innen->einlesen(innen->wurzel, Innen::KEIN, innen->wurzel, nullptr, true); !r)
    return std::move(r).fehler_nehmen();
  try {
    innen->leser = std::thread([w = innen.get()] { w->lesen(); });
  } catch (const std::system_error& f) {
    return fehlschlag("Die Dateibeobachtung kann nicht eingerichtet werden: " + systemfehler(f.code().value()));
  }
  return std::unique_ptr<Dateiwache>(new Dateiwache(std::move(innen)));
}

}  // namespace kelbo

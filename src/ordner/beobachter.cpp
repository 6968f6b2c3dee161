/*
 * Turns changes reported by a file notification into batched page events. The notification's
 * callback pushes each change's paths into a Meldungskanal. A detached thread runs
 * beobachter_schleife: it waits for a first message, keeps gathering until BEOBACHTER_RUHE passes
 * without another, then filters, sorts, deduplicates and sends one event. The Beobachter slot
 * holds at most one LaufenderBeobachter under its mutex. The thread holds the queue by shared_ptr,
 * so the queue outlives the slot's entry.
 */
#include "ordner/beobachter.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "grund/systemfehler.hpp"
#include "grund/utf8.hpp"
#include "rahmen/kern/dienste.hpp"
#include "ordner/inotify.hpp"

namespace kelbo {

void Meldungskanal::senden(std::vector<std::string> pfade) {
  {
    std::lock_guard g(m_);
    // Once closed, further messages are dropped without any sign to the sender.
    if (zu_) return;
    schlange_.push_back(std::move(pfade));
  }
  // Notified after the lock is released, so the woken thread need not wait for m_.
  cv_.notify_one();
}

void Meldungskanal::schliessen() {
  {
    std::lock_guard g(m_);
    zu_ = true;
  }
  cv_.notify_all();
}

std::optional<std::vector<std::string>> Meldungskanal::empfangen() {
  std::unique_lock g(m_);
  cv_.wait(g, [&] { return zu_ || !schlange_.empty(); });
  // An empty queue here means the queue was closed; messages queued before the close are still
  // handed out first.
  if (schlange_.empty()) return std::nullopt;
  auto m = std::move(schlange_.front());
  schlange_.pop_front();
  return m;
}

Meldungskanal::Stand Meldungskanal::empfangen_bis(std::chrono::steady_clock::time_point frist,
                                                  std::vector<std::string>& pfade) {
  std::unique_lock g(m_);
  // wait_until yields the predicate's value, so false means the deadline passed while the queue
  // was open and empty.
  if (!cv_.wait_until(g, frist, [&] { return zu_ || !schlange_.empty(); })) return Stand::zeit_um;
  if (schlange_.empty()) return Stand::geschlossen;
  pfade = std::move(schlange_.front());
  schlange_.pop_front();
  return Stand::meldung;
}

LaufenderBeobachter::LaufenderBeobachter(std::unique_ptr<Dateiwache> wache, std::shared_ptr<Meldungskanal> kanal)
    : wache_(std::move(wache)), kanal_(std::move(kanal)) {}

bool LaufenderBeobachter::vollstaendig() const { return wache_->vollstaendig(); }

LaufenderBeobachter::~LaufenderBeobachter() {
  // First the notification, so that nothing is sent into a closed queue and lost.
  wache_.reset();
  kanal_->schliessen();
}

namespace {

// Empty names and "." are dropped and ".." is kept, e.g. "/a//./b/" gives {"a", "b"}.
std::vector<std::string_view> namen(std::string_view p) {
  std::vector<std::string_view> n;
  while (!p.empty()) {
    auto s = p.find('/');
    auto name = p.substr(0, s);
    if (!name.empty() && name != ".") n.push_back(name);
    if (s == std::string_view::npos) break;
    p.remove_prefix(s + 1);
  }
  return n;
}

void anhaengen(std::vector<std::string>& stapel, std::vector<std::string>&& neu) {
  for (auto& p : neu) {
    // A batch keeps at most BEOBACHTER_HOECHSTENS paths; later ones are dropped, so n can fall
    // below the number of changes.
    if (stapel.size() >= BEOBACHTER_HOECHSTENS) return;
    stapel.push_back(std::move(p));
  }
}

void stapel_senden(Ereignisse& ereignisse, const std::string& ordner, std::vector<std::string>& stapel) {
  std::vector<std::string> gemeldet;
  gemeldet.reserve(stapel.size());
  for (const auto& p : stapel)
    if (auto m = meldepfad(p, ordner)) gemeldet.push_back(std::move(*m));
  stapel.clear();
  if (gemeldet.empty()) return;
  std::sort(gemeldet.begin(), gemeldet.end());
  gemeldet.erase(std::unique(gemeldet.begin(), gemeldet.end()), gemeldet.end());
  // n counts every distinct reported path before the list is cut, e.g. 35 distinct paths send n 35
  // with the first 20 in sorted order.
  const std::uint64_t n = gemeldet.size();
  if (gemeldet.size() > BEOBACHTER_GEZEIGT) gemeldet.resize(BEOBACHTER_GEZEIGT);
  ereignisse.senden(BEOBACHTER_EREIGNIS, Json{{"n", n}, {"pfade", std::move(gemeldet)}});
}

struct Fadenstart {
  Ereignisse* ereignisse;
  std::string ordner;
  std::shared_ptr<Meldungskanal> kanal;
};

void* faden(void* arg) {
  std::unique_ptr<Fadenstart> s(static_cast<Fadenstart*>(arg));
  // The kernel keeps 15 bytes of a thread's name.
  char name[16] = {};
  // copy writes no terminator; the zeroed array supplies it after at most 15 characters.
  std::string(BEOBACHTER_FADEN).copy(name, 15);
  pthread_setname_np(pthread_self(), name);
  beobachter_schleife(*s->ereignisse, std::move(s->ordner), std::move(s->kanal));
  return nullptr;
}

}  // namespace

void beobachter_schleife(Ereignisse& ereignisse, std::string ordner, std::shared_ptr<Meldungskanal> kanal) {
  std::vector<std::string> stapel;
  for (;;) {
    auto erste = kanal->empfangen();
    if (!erste) return;
    anhaengen(stapel, std::move(*erste));
    bool zu = false;
    for (;;) {
      std::vector<std::string> pfade;
      // The deadline is renewed after every message, so a batch ends 1.2 s after its last message,
      // not its first.
      auto stand = kanal->empfangen_bis(std::chrono::steady_clock::now() + BEOBACHTER_RUHE, pfade);
      if (stand == Meldungskanal::Stand::meldung) {
        anhaengen(stapel, std::move(pfade));
        continue;
      }
      // After a close, the batch gathered so far is still sent before the thread returns.
      zu = stand == Meldungskanal::Stand::geschlossen;
      break;
    }
    stapel_senden(ereignisse, ordner, stapel);
    if (zu) return;
  }
}

std::optional<std::string> meldepfad(std::string_view pfad, std::string_view ordner) {
  auto p = namen(pfad);
  auto o = namen(ordner);
  // Both must be absolute, or both relative, for the names to line up.
  if (pfad.starts_with('/') != ordner.starts_with('/')) return std::nullopt;
  // Only paths strictly below the folder qualify, e.g. ordner "/d" with pfad "/d/x/y" gives "x/y",
  // and "/d" itself gives none.
  if (p.size() <= o.size() || !std::equal(o.begin(), o.end(), p.begin())) return std::nullopt;
  std::string aus;
  for (std::size_t i = o.size(); i < p.size(); ++i) {
    std::string name = utf8_text(p[i]);
    // A dot name at any depth hides the whole path, e.g. "/d/.git/x".
    if (name.starts_with('.')) return std::nullopt;
    if (!aus.empty()) aus += '/';
    aus += name;
  }
  std::replace(aus.begin(), aus.end(), '\\', '/');
  return aus;
}

Ergebnis<bool> beobachter_starten(Beobachter& b, Ereignisse& ereignisse, const std::string& ordner) {
  std::lock_guard g(b.mutex);
  // A complete running watcher is kept; an incomplete one falls through and is dropped.
  if (b.laufend && b.laufend->vollstaendig()) return false;
  // Its thread still sends the batch it was gathering.
  b.laufend.reset();
  auto kanal = std::make_shared<Meldungskanal>();
  auto wache = Dateiwache::starten(ordner, [kanal](Aenderung a) { kanal->senden(std::move(a.pfade)); });
  // The old watcher is already gone, so a failed start leaves the slot empty.
  if (!wache) return std::move(wache).fehler_nehmen();

  auto* start = new Fadenstart{&ereignisse, ordner, kanal};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int e = pthread_create(&t, &attr, &faden, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    // The thread never started, so the start data is freed here.
    delete start;
    return fehlschlag(systemfehler(e));
  }
  // The slot is filled only once the thread runs.
  b.laufend = std::make_unique<LaufenderBeobachter>(std::move(wache).wert(), std::move(kanal));
  return true;
}

void beobachter_stoppen(Beobachter& b) {
  std::unique_ptr<LaufenderBeobachter> alt;
  {
    std::lock_guard g(b.mutex);
    // Dropped after the lock is released, so the notification's teardown never runs while b.mutex
    // is held.
    alt = std::move(b.laufend);
  }
}

void beobachter_neu(Beobachter& b, Ereignisse& ereignisse, const std::string& neu) {
  std::unique_ptr<LaufenderBeobachter> alt;
  {
    std::lock_guard g(b.mutex);
    alt = std::move(b.laufend);
  }
  if (!alt) return;
  // The old notification ends before the new one starts on `neu`.
  alt.reset();
  if (auto r = beobachter_starten(b, ereignisse, neu); !r)
    std::fprintf(stderr, "Kelbo-Desktop: Beobachter auf dem neuen Ordner nicht gestartet — %s\n", r.fehler().c_str());
}

}  // namespace kelbo

#include "rahmen/gtk/hauptfaden.hpp"

#include <glib.h>

#include <mutex>
#include <thread>
#include <vector>

namespace kelbo::rahmen {

namespace {
std::thread::id hauptfaden_id;

// Work handed over from other threads. Many answers arrive at once when the page calls many
// commands together: one wake-up of the loop takes all that is queued by then, in order.
std::mutex schlange_m;
std::vector<std::function<void()>> schlange;
bool geweckt = false;

gboolean abarbeiten(gpointer) {
  std::vector<std::function<void()>> jetzt;
  {
    std::lock_guard g(schlange_m);
    jetzt.swap(schlange);
    // What comes while these run gets a source of its own, so that a loop run inside one of
    // them still serves it.
    geweckt = false;
  }
  for (auto& f : jetzt) f();
  return G_SOURCE_REMOVE;
}

gboolean ausfuehren(gpointer daten) {
  (*static_cast<std::function<void()>*>(daten))();
  return G_SOURCE_REMOVE;
}
void freigeben(gpointer daten) { delete static_cast<std::function<void()>*>(daten); }
}  // namespace

void hauptfaden_festlegen() { hauptfaden_id = std::this_thread::get_id(); }

bool im_hauptfaden() { return std::this_thread::get_id() == hauptfaden_id; }

void auf_hauptfaden(std::function<void()> f) {
  if (im_hauptfaden()) {
    f();
    return;
  }
  {
    std::lock_guard g(schlange_m);
    schlange.push_back(std::move(f));
    if (geweckt) return;
    geweckt = true;
  }
  // An idle source on the default context is thread-safe to add and runs in the main loop.
  g_idle_add_full(G_PRIORITY_HIGH, &abarbeiten, nullptr, nullptr);
}

void spaeter_auf_hauptfaden(std::function<void()> f) {
  // Below the priority of I/O completions, which carry a scheme answer's body out piece by piece.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &ausfuehren, new std::function<void()>(std::move(f)), &freigeben);
}

}  // namespace kelbo::rahmen

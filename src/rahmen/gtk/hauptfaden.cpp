#include "rahmen/gtk/hauptfaden.hpp"

#include <glib.h>

#include <thread>

namespace kelbo::rahmen {

namespace {
std::thread::id hauptfaden_id;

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
  // An idle source on the default context is thread-safe to add and runs in the main loop.
  g_idle_add_full(G_PRIORITY_HIGH, &ausfuehren, new std::function<void()>(std::move(f)), &freigeben);
}

void spaeter_auf_hauptfaden(std::function<void()> f) {
  // Below the priority of I/O completions, which carry a scheme answer's body out piece by piece.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &ausfuehren, new std::function<void()>(std::move(f)), &freigeben);
}

}  // namespace kelbo::rahmen

/*
 * Carries direct file handovers between a page's web process and the commands, beside the bridge.
 * A start message is admitted like a bridge call, turned into an Aufruf and handed to the
 * registered switch. The command's result reaches a Startziel on any thread, moves to the main
 * thread, is stored under a fresh number and is answered with its file descriptor. An end message
 * with that number takes the handover out of the table and finishes it on a worker. Entries of a
 * view are dropped when its web process ends or the view is finalised.
 */
#include "rahmen/direkt.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <climits>
#include <cstdint>
#include <map>
#include <string>

#include "grund/json.hpp"
#include "lib/berechtigungen.hpp"
#include "rahmen/anwendung.hpp"
#include "rahmen/fenster.hpp"
#include "rahmen/hauptfaden.hpp"
#include "rahmen/laufzeit/laufzeit.hpp"

namespace kelbo::rahmen {

namespace {

constexpr const char* NACHRICHT_START = "kelbo-direkt";
constexpr const char* NACHRICHT_ENDE = "kelbo-direkt-ende";
constexpr const char* ERWEITERUNG = "libkelbo-direkt.so";

// Set by direktweiche_setzen; while empty, every start is refused as an unknown command.
Direktweiche weiche;

// Handed-over files by number, main thread only.
struct Offen {
  WebKitWebView* ansicht;
  std::unique_ptr<Weitergabe> gabe;
};
std::map<std::uint64_t, Offen> offen;
// Numbering starts at 1, so the 0 that ende keeps for malformed parameters never finds an entry.
std::uint64_t naechste_nummer = 1;

// The reply reuses the request's name; only with descriptors is the fd-list variant built.
void antworten(WebKitUserMessage* nachricht, GVariant* p, GUnixFDList* fds = nullptr) {
  const char* name = webkit_user_message_get_name(nachricht);
  WebKitUserMessage* a = fds ? webkit_user_message_new_with_fd_list(name, p, fds) : webkit_user_message_new(name, p);
  webkit_user_message_send_reply(nachricht, a);
}

void ablehnen_start(WebKitUserMessage* nachricht, const std::string& text) {
  // The "(bst)" shape is success, error text and handover number; a refusal sends number 0.
  antworten(nachricht, g_variant_new("(bst)", FALSE, text.c_str(), guint64{0}));
}

class Startziel final : public Weitergabeziel, public std::enable_shared_from_this<Startziel> {
 public:
  // The extra reference lets the reply go out after start has returned. The weak pointer sets
  // ansicht_ to null once the view is finalised.
  Startziel(WebKitUserMessage* n, WebKitWebView* a) : nachricht_(WEBKIT_USER_MESSAGE(g_object_ref(n))), ansicht_(a) {
    g_object_add_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
  }
  ~Startziel() override {
    if (ansicht_) g_object_remove_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
    g_object_unref(nachricht_);
  }
  void erledigen(Ergebnis<std::unique_ptr<Weitergabe>> e) override {
    // The move-only result sits behind a shared pointer so the main-thread task can carry it.
    // shared_from_this keeps this target alive until that task runs.
    auto ergebnis = std::make_shared<Ergebnis<std::unique_ptr<Weitergabe>>>(std::move(e));
    auf_hauptfaden([selbst = shared_from_this(), ergebnis] { selbst->uebergeben(std::move(*ergebnis)); });
  }
  void uebergeben(Ergebnis<std::unique_ptr<Weitergabe>> e) {
    if (!e) return ablehnen_start(nachricht_, e.fehler());
    // The view is gone: dropping the transfer gives everything back.
    if (!ansicht_) return;
    GError* f = nullptr;
    GUnixFDList* fds = g_unix_fd_list_new();
    // GLib duplicates the descriptor into the list. On failure the transfer in e is dropped when
    // this method returns.
    if (g_unix_fd_list_append(fds, (*e)->fd(), &f) < 0) {
      ablehnen_start(nachricht_, f ? f->message : "Aufruf endete ohne Antwort");
      if (f) g_error_free(f);
      g_object_unref(fds);
      return;
    }
    // A number is taken only after the descriptor was appended, so a failed append leaves no entry
    // behind.
    std::uint64_t nummer = naechste_nummer++;
    offen.emplace(nummer, Offen{ansicht_, std::move(*e)});
    antworten(nachricht_, g_variant_new("(bst)", TRUE, "", static_cast<guint64>(nummer)), fds);
    g_object_unref(fds);
  }

 private:
  WebKitUserMessage* nachricht_;
  WebKitWebView* ansicht_;
};

void start(Anwendung& app, Fenster& fenster, WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GVariant* p = webkit_user_message_get_parameters(nachricht);
  // Expected shape: command name, raw flag, JSON body, JSON headers. The borrowed strings stay
  // valid while the message lives.
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sbss)"))) return ablehnen_start(nachricht, "invalid message");
  const char *name = nullptr, *koerper = nullptr, *kopf = nullptr;
  gboolean roh = FALSE;
  g_variant_get(p, "(&sb&s&s)", &name, &roh, &koerper, &kopf);

  // The same admission as the bridge, judged by the page the view shows.
  const char* uri = webkit_web_view_get_uri(ansicht);
  Aufrufer aufrufer;
  aufrufer.fenster = fenster.label();
  aufrufer.webansicht = fenster.label();
  if (uri && *uri) aufrufer.seite = uri;
  if (auto z = zulassung_pruefen(app.kontext().berechtigungen, name, aufrufer); !z)
    return ablehnen_start(nachricht, z.fehler());

  Aufruf a;
  a.befehl = name;
  // A raw call gets an empty byte body, and the JSON body text is not read.
  if (roh) {
    a.koerper = Bytes{};
  } else {
    auto j = koerper_lesen(a.befehl, koerper, "invalid message");
    if (!j) return ablehnen_start(nachricht, j.fehler());
    a.koerper = std::move(*j);
  }
  auto k = json_koerper_lesen(kopf);
  // Headers that do not parse as an object, and non-string values, are skipped rather than
  // refused.
  if (k.art == JsonKoerper::Art::ok && k.wert.is_object())
    for (auto& [n, w] : k.wert.items())
      if (w.is_string()) a.kopfzeilen.emplace_back(n, w.get<std::string>());

  auto ziel = std::make_shared<Startziel>(nachricht, ansicht);
  // Copied because a is moved into the switch and the name is still needed for the refusal.
  std::string befehl = a.befehl;
  if (!weiche || !weiche(app, std::move(a), ziel)) ablehnen_start(nachricht, "Command " + befehl + " not found");
}

void ende(WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GVariant* p = webkit_user_message_get_parameters(nachricht);
  guint64 nummer = 0;
  gint32 fehler = 0;
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(ti)"))) g_variant_get(p, "(ti)", &nummer, &fehler);
  auto it = offen.find(nummer);
  // The number must have been issued to this same view, so one view cannot finish another view's
  // handover.
  if (it == offen.end() || it->second.ansicht != ansicht) {
    antworten(nachricht, g_variant_new("(bs)", FALSE, "Aufruf endete ohne Antwort"));
    return;
  }
  // Held by a shared pointer so the posted task can be copied while still owning the handover.
  auto gabe = std::shared_ptr<Weitergabe>(std::move(it->second.gabe));
  offen.erase(it);
  // This reference is held until the reply has gone out on the main thread, where it is released.
  g_object_ref(nachricht);
  // Renaming and the status belong on a worker, not on the main thread.
  boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [gabe, nachricht, fehler] {
    auto e = gabe->abschliessen(fehler);
    // Success replies carry the result dumped as JSON; failures carry the error text.
    auto antwort = std::make_shared<std::pair<bool, std::string>>(e.ok(), e.ok() ? e->dump() : e.fehler());
    auf_hauptfaden([nachricht, antwort] {
      antworten(nachricht, g_variant_new("(bs)", antwort->first, antwort->second.c_str()));
      g_object_unref(nachricht);
    });
  });
}

void vergessen(WebKitWebView* ansicht) {
  // Erasing an entry destroys its handover.
  for (auto it = offen.begin(); it != offen.end();) it = it->second.ansicht == ansicht ? offen.erase(it) : std::next(it);
}

struct Verbindung {
  Anwendung* app;
  Fenster* fenster;
};

gboolean bei_nachricht(WebKitWebView* ansicht, WebKitUserMessage* nachricht, gpointer daten) {
  auto* v = static_cast<Verbindung*>(daten);
  const char* name = webkit_user_message_get_name(nachricht);
  // Other names return FALSE, leaving those messages to any other handler.
  if (g_strcmp0(name, NACHRICHT_START) == 0)
    start(*v->app, *v->fenster, ansicht, nachricht);
  else if (g_strcmp0(name, NACHRICHT_ENDE) == 0)
    ende(ansicht, nachricht);
  else
    return FALSE;
  return TRUE;
}

void bei_absturz(WebKitWebView* ansicht, WebKitWebProcessTerminationReason, gpointer) { vergessen(ansicht); }
void bei_ende_der_ansicht(gpointer daten, GObject* ansicht) {
  vergessen(reinterpret_cast<WebKitWebView*>(ansicht));
  // The Verbindung from direkt_anschliessen is freed exactly once, at the view's finalisation.
  delete static_cast<Verbindung*>(daten);
}

// For example "/opt/kelbo/bin/kelbo" gives "/opt/kelbo/bin", and "kelbo" without a slash gives
// ".".
std::string ordner_von(const std::string& pfad) {
  auto pos = pfad.rfind('/');
  return pos == std::string::npos ? "." : pfad.substr(0, pos);
}

}  // namespace

void direktweiche_setzen(Direktweiche w) { weiche = std::move(w); }

void direkt_einrichten(WebKitWebContext* kontext) {
  char pfad[PATH_MAX];
  // readlink writes no terminator, so its length n builds the string. On failure the program path
  // is empty and its folder becomes ".".
  ssize_t n = ::readlink("/proc/self/exe", pfad, sizeof pfad - 1);
  std::string programm = n > 0 ? std::string(pfad, static_cast<std::size_t>(n)) : "";
  // Only a program that lies in the build tree loads the build tree's module.
  std::string ordner = ordner_von(programm) == KELBO_BAUORDNER ? KELBO_WEBEXT_BAU : KELBO_WEBEXT_INSTALLIERT;
  // Without a readable module the extensions directory stays unset.
  if (::access((ordner + "/" + ERWEITERUNG).c_str(), R_OK) != 0) return;
  webkit_web_context_set_web_extensions_directory(kontext, ordner.c_str());
}

void direkt_anschliessen(Anwendung& app, Fenster& fenster, WebKitWebView* ansicht) {
  auto* v = new Verbindung{&app, &fenster};
  g_signal_connect(ansicht, "user-message-received", G_CALLBACK(bei_nachricht), v);
  g_signal_connect(ansicht, "web-process-terminated", G_CALLBACK(bei_absturz), nullptr);
  g_object_weak_ref(G_OBJECT(ansicht), &bei_ende_der_ansicht, v);
}

}  // namespace kelbo::rahmen

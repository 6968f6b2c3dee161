#include "rahmen/gtk/direkt.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "grund/deskriptor.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/hauptfaden.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo::rahmen {

namespace {

// A call: (path, headers, body), with the bytes of a file to write as a descriptor beside it.
// Every answer: (status, content type, body, number), the number and a descriptor only when a
// file is handed over for reading; the end of that reading: (number, errno).
constexpr const char* NACHRICHT_AUFRUF = "kelbo-aufruf";
constexpr const char* NACHRICHT_ENDE = "kelbo-aufruf-ende";
constexpr const char* ERWEITERUNG = "libkelbo-direkt.so";

// Handed-over files by number, main thread only.
struct Offen {
  WebKitWebView* ansicht;
  std::unique_ptr<Weitergabe> gabe;
};
std::map<std::uint64_t, Offen> offen;
std::uint64_t naechste_nummer = 1;

GVariant* als_variante(Brueckenantwort b, guint64 nummer) {
  GBytesBesitz bytes = gbytes_uebernehmen(std::move(b.koerper));
  GVariant* koerper = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
  return g_variant_new("(us@ayt)", static_cast<guint32>(b.status), b.art.c_str(), koerper, nummer);
}

void antworten(WebKitUserMessage* nachricht, Brueckenantwort b, guint64 nummer = 0, GUnixFDList* fds = nullptr) {
  const char* name = webkit_user_message_get_name(nachricht);
  GVariant* p = als_variante(std::move(b), nummer);
  WebKitUserMessage* a = fds ? webkit_user_message_new_with_fd_list(name, p, fds) : webkit_user_message_new(name, p);
  webkit_user_message_send_reply(nachricht, a);
}

Brueckenantwort fertig_bauen(Ergebnis<Json> e) {
  if (!e) return antwort_bauen(fehlschlag(e.fehler()));
  return antwort_bauen(Antwort(std::move(*e)));
}

// The return path of the file way's calls. A write has its bytes already (taken when the page
// called): they move into the temporary file here, on the answering worker.
class Startziel final : public Weitergabeziel, public std::enable_shared_from_this<Startziel> {
 public:
  // `uebertragen` is set for a write: it moves the bytes of `quelle` into the handed-over file.
  Startziel(WebKitUserMessage* n, WebKitWebView* a, std::function<int(int, int)> uebertragen, Deskriptor quelle)
      : nachricht_(GBesitz<WebKitUserMessage>::teilen(n)), ansicht_(a), uebertragen_(std::move(uebertragen)),
        quelle_(std::move(quelle)) {
    g_object_add_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
  }
  ~Startziel() override {
    if (ansicht_) g_object_remove_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
  }
  void erledigen(Ergebnis<std::unique_ptr<Weitergabe>> e) override {
    if (e && uebertragen_) {
      int fehler = quelle_ ? uebertragen_(quelle_.get(), (*e)->fd()) : EBADF;
      quelle_.schliessen();
      auto antwort = std::make_shared<Brueckenantwort>(fertig_bauen((*e)->abschliessen(fehler)));
      auf_hauptfaden([selbst = shared_from_this(), antwort] {
        if (selbst->ansicht_) antworten(selbst->nachricht_.get(), std::move(*antwort));
      });
      return;
    }
    auto ergebnis = std::make_shared<Ergebnis<std::unique_ptr<Weitergabe>>>(std::move(e));
    auf_hauptfaden([selbst = shared_from_this(), ergebnis] { selbst->uebergeben(std::move(*ergebnis)); });
  }
  void uebergeben(Ergebnis<std::unique_ptr<Weitergabe>> e) {
    if (!e) return antworten(nachricht_.get(), antwort_bauen(fehlschlag(e.fehler())));
    // The view is gone: dropping the transfer gives everything back.
    if (!ansicht_) return;
    GFehler f;
    GBesitz<GUnixFDList> fds(g_unix_fd_list_new());
    if (g_unix_fd_list_append(fds.get(), (*e)->fd(), f.aus()) < 0) {
      antworten(nachricht_.get(), antwort_bauen(fehlschlag(f ? f.text() : "Aufruf endete ohne Antwort")));
      return;
    }
    std::uint64_t nummer = naechste_nummer++;
    offen.emplace(nummer, Offen{ansicht_, std::move(*e)});
    antworten(nachricht_.get(), Brueckenantwort{}, static_cast<guint64>(nummer), fds.get());
  }

 private:
  GBesitz<WebKitUserMessage> nachricht_;
  WebKitWebView* ansicht_;
  std::function<int(int, int)> uebertragen_;
  Deskriptor quelle_;
};

void aufruf(Anwendung& app, WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GVariant* p = webkit_user_message_get_parameters(nachricht);
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sa(ss)ay)")))
    return antworten(nachricht, ablehnung_bauen(400, "invalid message"));
  Brueckenanfrage a;
  a.methode = "POST";
  {
    GVariantBesitz pfad(g_variant_get_child_value(p, 0));
    a.pfad = g_variant_get_string(pfad.get(), nullptr);
    GVariantBesitz kopf(g_variant_get_child_value(p, 1));
    GVariantIter it;
    g_variant_iter_init(&it, kopf.get());
    const char *name = nullptr, *wert = nullptr;
    while (g_variant_iter_next(&it, "(&s&s)", &name, &wert)) a.kopfzeilen.emplace_back(name, wert);
    GVariantBesitz koerper(g_variant_get_child_value(p, 2));
    gsize n = 0;
    const auto* d = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(koerper.get(), &n, 1));
    if (n) a.koerper.assign(d, d + n);
  }
  GUnixFDList* liste = webkit_user_message_get_fd_list(nachricht);
  Deskriptor quelle(liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr) : -1);

#if KELBO_AUTOMATION
  // The benchmarks' baseline, as on the scheme: a bare echo that is no command.
  if (a.pfad == "/__echo") {
    Brueckenantwort b;
    b.art = BYTES_ART;
    b.koerper = std::move(a.koerper);
    return antworten(nachricht, std::move(b));
  }
#endif

  Gelesen g = anfrage_lesen(std::move(a), app.schluessel());
  Brueckenantwort ablehnung;
  auto fenster = app.zulassen(g, ansicht, "", ablehnung);
  if (!fenster) return antworten(nachricht, std::move(ablehnung));
  std::string befehl = g.aufruf.befehl;
  const Dateiweg& weg = app.dateiweg();
  if (weg.nimmt && weg.nimmt(befehl)) {
    std::function<int(int, int)> uebertragen;
    if (weg.schreibt && weg.schreibt(befehl)) uebertragen = weg.uebertragen;
    auto ziel = std::make_shared<Startziel>(nachricht, ansicht, std::move(uebertragen), std::move(quelle));
    weg.annehmen(app, g.aufruf, std::move(ziel));
#if KELBO_AUTOMATION
    app.direkt_gezaehlt(befehl);
#endif
    return;
  }
  auto halt = std::make_shared<GBesitz<WebKitUserMessage>>(GBesitz<WebKitUserMessage>::teilen(nachricht));
  app.aufruf_verteilen(**fenster, std::move(g.aufruf),
                       [halt](Brueckenantwort b) { antworten(halt->get(), std::move(b)); });
}

void ende(WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GVariant* p = webkit_user_message_get_parameters(nachricht);
  guint64 nummer = 0;
  gint32 fehler = 0;
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(ti)"))) g_variant_get(p, "(ti)", &nummer, &fehler);
  auto it = offen.find(nummer);
  if (it == offen.end() || it->second.ansicht != ansicht)
    return antworten(nachricht, antwort_bauen(fehlschlag("Aufruf endete ohne Antwort")));
  auto gabe = std::shared_ptr<Weitergabe>(std::move(it->second.gabe));
  offen.erase(it);
  auto halt = std::make_shared<GBesitz<WebKitUserMessage>>(GBesitz<WebKitUserMessage>::teilen(nachricht));
  // Closing and the status belong on a worker, not on the main thread.
  boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [gabe, halt, fehler] {
    auto antwort = std::make_shared<Brueckenantwort>(fertig_bauen(gabe->abschliessen(fehler)));
    auf_hauptfaden([halt, antwort] { antworten(halt->get(), std::move(*antwort)); });
  });
}

void vergessen(WebKitWebView* ansicht) {
  for (auto it = offen.begin(); it != offen.end();) it = it->second.ansicht == ansicht ? offen.erase(it) : std::next(it);
}

gboolean bei_nachricht(WebKitWebView* ansicht, WebKitUserMessage* nachricht, gpointer app) {
  const char* name = webkit_user_message_get_name(nachricht);
  if (g_strcmp0(name, NACHRICHT_AUFRUF) == 0)
    aufruf(*static_cast<Anwendung*>(app), ansicht, nachricht);
  else if (g_strcmp0(name, NACHRICHT_ENDE) == 0)
    ende(ansicht, nachricht);
  else
    return FALSE;
  return TRUE;
}

void bei_absturz(WebKitWebView* ansicht, WebKitWebProcessTerminationReason, gpointer) { vergessen(ansicht); }
void bei_ende_der_ansicht(gpointer, GObject* ansicht) { vergessen(reinterpret_cast<WebKitWebView*>(ansicht)); }

std::string ordner_von(const std::string& pfad) {
  auto pos = pfad.rfind('/');
  return pos == std::string::npos ? "." : pfad.substr(0, pos);
}

}  // namespace

void direkt_einrichten(WebKitWebContext* kontext, const std::string& schluessel) {
  char pfad[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", pfad, sizeof pfad - 1);
  std::string programm = n > 0 ? std::string(pfad, static_cast<std::size_t>(n)) : "";
  // Only a program that lies in the build tree loads the build tree's module.
  std::string ordner = ordner_von(programm) == KELBO_BAUORDNER ? KELBO_WEBEXT_BAU : KELBO_WEBEXT_INSTALLIERT;
  if (::access((ordner + "/" + ERWEITERUNG).c_str(), R_OK) != 0) return;
  webkit_web_context_set_web_extensions_directory(kontext, ordner.c_str());
  // The key, and whether the page may send calls with a key of its own choosing (test builds only).
  webkit_web_context_set_web_extensions_initialization_user_data(
      kontext, g_variant_new("(sb)", schluessel.c_str(), KELBO_AUTOMATION ? TRUE : FALSE));
}

void direkt_anschliessen(Anwendung& app, Fenster&, WebKitWebView* ansicht) {
  g_signal_connect(ansicht, "user-message-received", G_CALLBACK(bei_nachricht), &app);
  g_signal_connect(ansicht, "web-process-terminated", G_CALLBACK(bei_absturz), nullptr);
  g_object_weak_ref(G_OBJECT(ansicht), &bei_ende_der_ansicht, nullptr);
}

}  // namespace kelbo::rahmen

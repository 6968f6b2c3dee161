#include "rahmen/gtk/direkt.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grund/deskriptor.hpp"
#include "grund/schreiben.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/hauptfaden.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo::rahmen {

namespace {

// A call: (path, headers, body, length). The bytes of a file to write come beside it as two
// descriptors, the snapshot and a socket that counts how far it is filled; length is their number.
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

// The web process's snapshots, each mapped here once: it sends the same few again and again, and
// a mapping made afresh for every write costs more than the write. One that no write used for a
// second is unmapped.
struct Einblendung {
  dev_t geraet;
  ino_t nummer;
  const std::uint8_t* anfang;
  std::size_t groesse;
  int benutzt;
  gint64 zuletzt;
};
constexpr gint64 EINBLENDUNG_LEERLAUF_US = G_USEC_PER_SEC;
std::mutex einblendungen_sperre;
std::vector<Einblendung> einblendungen;
bool aufraeumen_laeuft = false;

gboolean aufraeumen(gpointer) {
  std::vector<Einblendung> weg;
  bool weiter;
  {
    std::lock_guard<std::mutex> halt(einblendungen_sperre);
    gint64 jetzt = g_get_monotonic_time();
    std::erase_if(einblendungen, [&](const Einblendung& e) {
      bool alt = e.benutzt == 0 && jetzt - e.zuletzt >= EINBLENDUNG_LEERLAUF_US;
      if (alt) weg.push_back(e);
      return alt;
    });
    weiter = !einblendungen.empty();
    aufraeumen_laeuft = weiter;
  }
  // Unmapping tens of MiB takes milliseconds: not on the main thread.
  if (!weg.empty()) {
    boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [weg = std::move(weg)] {
      for (const Einblendung& e : weg) ::munmap(const_cast<std::uint8_t*>(e.anfang), e.groesse);
    });
  }
  return weiter ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// How far the web process has filled a snapshot: the newest count it sent into `stand`, waiting
// for one when `warten`. 0, or the errno: EAGAIN for none there yet, or for ten seconds without
// one when waiting; EPIPE once it has closed.
constexpr int STILLE_S = 10;

int stand_lesen(int fortschritt, bool warten, std::uint64_t& stand) {
  for (;;) {
    ssize_t n = ::recv(fortschritt, &stand, sizeof stand, warten ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
    if (n == 0) return EPIPE;
    return n == sizeof stand ? 0 : EPROTO;
  }
}

// Writes the first `laenge` bytes of the snapshot `quelle` into `ziel` while the web process
// fills it, each part once `fortschritt` says it is in: 0, or the errno. Only a regular file
// sealed against shrinking is mapped, so that the mapping cannot end under a write.
int abzug_schreiben(int quelle, int fortschritt, std::uint64_t laenge, int ziel) {
  struct stat st;
  if (::fstat(quelle, &st) != 0) return errno;
  int siegel = ::fcntl(quelle, F_GET_SEALS);
  if (!S_ISREG(st.st_mode) || siegel < 0 || !(siegel & F_SEAL_SHRINK) ||
      static_cast<std::uint64_t>(st.st_size) < laenge)
    return EBADF;
  if (laenge == 0) return 0;
  timeval stille{STILLE_S, 0};
  if (::setsockopt(fortschritt, SOL_SOCKET, SO_RCVTIMEO, &stille, sizeof stille) != 0) return errno;
  const std::uint8_t* anfang = nullptr;
  {
    std::lock_guard<std::mutex> halt(einblendungen_sperre);
    for (Einblendung& e : einblendungen) {
      if (e.geraet == st.st_dev && e.nummer == st.st_ino && e.groesse >= laenge) {
        ++e.benutzt;
        anfang = e.anfang;
        break;
      }
    }
  }
  if (!anfang) {
    auto groesse = static_cast<std::size_t>(st.st_size);
    void* k = ::mmap(nullptr, groesse, PROT_READ, MAP_SHARED, quelle, 0);
    if (k == MAP_FAILED) return errno;
    anfang = static_cast<const std::uint8_t*>(k);
    std::lock_guard<std::mutex> halt(einblendungen_sperre);
    einblendungen.push_back(Einblendung{st.st_dev, st.st_ino, anfang, groesse, 1, 0});
  }
  int fehler = 0;
  for (std::uint64_t geschrieben = 0, bereit = 0; geschrieben < laenge && !fehler;) {
    // Whatever is in by now goes in one write.
    for (bool warten = true; bereit < laenge; warten = false) {
      std::uint64_t neu = 0;
      int e = stand_lesen(fortschritt, warten, neu);
      if (e == EAGAIN && !warten) break;
      if (e == 0 && (neu < bereit || neu > laenge)) e = EPROTO;
      if (e) {
        fehler = e == EAGAIN ? ETIMEDOUT : e;
        break;
      }
      bereit = neu;
    }
    if (fehler) break;
    if (bereit > geschrieben)
      fehler = ganz_schreiben(ziel, anfang + geschrieben, static_cast<std::size_t>(bereit - geschrieben));
    geschrieben = bereit;
  }
  bool planen = false;
  {
    std::lock_guard<std::mutex> halt(einblendungen_sperre);
    for (Einblendung& e : einblendungen) {
      if (e.anfang == anfang) {
        --e.benutzt;
        e.zuletzt = g_get_monotonic_time();
      }
    }
    planen = !std::exchange(aufraeumen_laeuft, true);
  }
  if (planen) auf_hauptfaden([] { g_timeout_add(EINBLENDUNG_LEERLAUF_US / 1000 / 2, &aufraeumen, nullptr); });
  return fehler;
}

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

// The return path of the file way's calls. A write's bytes are taken when the page calls: they
// move into the temporary file here, on the answering worker, as fast as they are taken.
constexpr off_t KLEIN = 64 << 10;

class Startziel final : public Weitergabeziel, public std::enable_shared_from_this<Startziel> {
 public:
  // For a write, the first `laenge` bytes of the snapshot `quelle` go into the handed-over file.
  Startziel(WebKitUserMessage* n, WebKitWebView* a, bool schreibt, Deskriptor quelle, Deskriptor fortschritt,
            std::uint64_t laenge)
      : nachricht_(GBesitz<WebKitUserMessage>::teilen(n)), ansicht_(a), schreibt_(schreibt),
        quelle_(std::move(quelle)), fortschritt_(std::move(fortschritt)), laenge_(laenge) {
    g_object_add_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
  }
  ~Startziel() override {
    if (ansicht_) g_object_remove_weak_pointer(G_OBJECT(ansicht_), reinterpret_cast<gpointer*>(&ansicht_));
  }
  void erledigen(Ergebnis<std::unique_ptr<Weitergabe>> e) override {
    if (e && schreibt_) {
      int fehler =
          quelle_ && fortschritt_ ? abzug_schreiben(quelle_.get(), fortschritt_.get(), laenge_, (*e)->fd()) : EBADF;
      quelle_.schliessen();
      fortschritt_.schliessen();
      auto antwort = std::make_shared<Brueckenantwort>(fertig_bauen((*e)->abschliessen(fehler)));
      auf_hauptfaden([selbst = shared_from_this(), antwort] {
        if (selbst->ansicht_) antworten(selbst->nachricht_.get(), std::move(*antwort));
      });
      return;
    }
    if (e) {
      if (auto klein = klein_lesen((*e)->fd())) {
        Ergebnis<Json> ende = (*e)->abschliessen(*klein);
        auto antwort = std::make_shared<Brueckenantwort>(ende ? antwort_bauen(Antwort(std::move(inhalt_)))
                                                              : fertig_bauen(std::move(ende)));
        auf_hauptfaden([selbst = shared_from_this(), antwort] {
          if (selbst->ansicht_) antworten(selbst->nachricht_.get(), std::move(*antwort));
        });
        return;
      }
    }
    auto ergebnis = std::make_shared<Ergebnis<std::unique_ptr<Weitergabe>>>(std::move(e));
    auf_hauptfaden([selbst = shared_from_this(), ergebnis] { selbst->uebergeben(std::move(*ergebnis)); });
  }
  // A small file goes along in the answer itself, one round trip instead of a hand-over and its
  // end: 0 with its bytes in `inhalt_`, or the errno; nothing for a larger file or one that
  // grew while read (the hand-over reads it from its start then).
  std::optional<int> klein_lesen(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > KLEIN) return std::nullopt;
    // One byte more than its size: filled, it tells that the file grew.
    auto groesse = static_cast<std::size_t>(st.st_size);
    inhalt_.resize(groesse + 1);
    std::size_t gelesen = 0;
    while (gelesen < inhalt_.size()) {
      ssize_t n = ::pread(fd, inhalt_.data() + gelesen, inhalt_.size() - gelesen, static_cast<off_t>(gelesen));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      gelesen += static_cast<std::size_t>(n);
    }
    if (gelesen > groesse) return std::nullopt;
    inhalt_.resize(gelesen);
    return 0;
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
  bool schreibt_;
  Deskriptor quelle_;
  Deskriptor fortschritt_;
  std::uint64_t laenge_;
  Bytes inhalt_;
};

void aufruf(Anwendung& app, WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GVariant* p = webkit_user_message_get_parameters(nachricht);
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sa(ss)ayt)")))
    return antworten(nachricht, ablehnung_bauen(400, "invalid message"));
  Brueckenanfrage a;
  a.methode = "POST";
  std::uint64_t laenge = 0;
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
    GVariantBesitz beigelegt(g_variant_get_child_value(p, 3));
    laenge = g_variant_get_uint64(beigelegt.get());
  }
  GUnixFDList* liste = webkit_user_message_get_fd_list(nachricht);
  bool beigelegt = liste && g_unix_fd_list_get_length(liste) == 2;
  Deskriptor quelle(beigelegt ? g_unix_fd_list_get(liste, 0, nullptr) : -1);
  Deskriptor fortschritt(beigelegt ? g_unix_fd_list_get(liste, 1, nullptr) : -1);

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
    bool schreibt = weg.schreibt && weg.schreibt(befehl);
    auto ziel = std::make_shared<Startziel>(nachricht, ansicht, schreibt, std::move(quelle), std::move(fortschritt),
                                            laenge);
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

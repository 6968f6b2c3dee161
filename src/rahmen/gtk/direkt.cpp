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
#include "rahmen/gtk/kanal.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo::rahmen {

namespace {

// The extension opens its channel with this message, the socket beside it; the answer says
// whether it was taken. On the channel, a call: (path, headers, body, length). The bytes of a file
// to write come beside it as two descriptors, the snapshot and a socket that counts how far it is
// filled; length is their number. Every answer: (status, content type, body, number), the number
// and a descriptor only when a file is handed over for reading; the end of that reading:
// (number, errno).
constexpr const char* NACHRICHT_KANAL = "kelbo-kanal";
constexpr const char* ERWEITERUNG = "libkelbo-direkt.so";

// The web process's snapshots, each mapped here once: it sends the same few again and again, and
// a mapping made afresh for every write costs more than the write. One that no write used for
// ten seconds is unmapped.
struct Einblendung {
  dev_t geraet;
  ino_t nummer;
  const std::uint8_t* anfang;
  std::size_t groesse;
  int benutzt;
  gint64 zuletzt;
};
constexpr gint64 EINBLENDUNG_LEERLAUF_US = 10 * G_USEC_PER_SEC;  // as long as the web process keeps them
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

// Where a call's answer goes: its channel and its number. Any thread may answer.
struct Rueckweg {
  std::shared_ptr<Kanal> kanal;
  std::uint64_t nummer = 0;

  void antworten(Brueckenantwort b, guint64 gabe = 0, int fd = -1) const {
    std::vector<int> fds;
    if (fd >= 0) fds.push_back(fd);
    kanal->senden(Kanalart::antwort, nummer, als_variante(std::move(b), gabe), fds);
  }
};

// The channels of each view, main thread only.
std::map<WebKitWebView*, std::vector<std::shared_ptr<Kanal>>> kanaele;

// Handed-over files by number, main thread only.
struct Offen {
  const Kanal* kanal;  // bound to one view: the end comes on the same channel or not at all
  std::unique_ptr<Weitergabe> gabe;
};
std::map<std::uint64_t, Offen> offen;
std::uint64_t naechste_nummer = 1;

Brueckenantwort fertig_bauen(Ergebnis<Json> e) {
  if (!e) return antwort_bauen(fehlschlag(e.fehler()));
  return antwort_bauen(std::move(*e));
}

// The return path of the file way's calls. A write's bytes are taken when the page calls: they
// move into the temporary file here, on the answering worker, as fast as they are taken.
constexpr off_t KLEIN = 64 << 10;

class Startziel final : public Weitergabeziel, public std::enable_shared_from_this<Startziel> {
 public:
  // For a write, the first `laenge` bytes of the snapshot `quelle` go into the handed-over file.
  Startziel(Rueckweg r, bool schreibt, Deskriptor quelle, Deskriptor fortschritt, std::uint64_t laenge)
      : rueckweg_(std::move(r)), schreibt_(schreibt), quelle_(std::move(quelle)),
        fortschritt_(std::move(fortschritt)), laenge_(laenge) {}
  void erledigen(Ergebnis<std::unique_ptr<Weitergabe>> e) override {
    if (e && schreibt_) {
      int fehler =
          quelle_ && fortschritt_ ? abzug_schreiben(quelle_.get(), fortschritt_.get(), laenge_, (*e)->fd()) : EBADF;
      quelle_.schliessen();
      fortschritt_.schliessen();
      rueckweg_.antworten(fertig_bauen((*e)->abschliessen(fehler)));
      return;
    }
    if (e) {
      if (auto klein = klein_lesen((*e)->fd())) {
        Ergebnis<Json> ende = (*e)->abschliessen(*klein);
        rueckweg_.antworten(ende ? antwort_bauen(std::move(inhalt_)) : fertig_bauen(std::move(ende)));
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
    if (!e) return rueckweg_.antworten(antwort_bauen(fehlschlag(e.fehler())));
    // The channel closes with its view or web process: dropping the transfer gives everything back.
    if (!rueckweg_.kanal->offen()) return;
    std::uint64_t nummer = naechste_nummer++;
    int fd = (*e)->fd();
    offen.emplace(nummer, Offen{rueckweg_.kanal.get(), std::move(*e)});
    rueckweg_.antworten(Brueckenantwort{}, static_cast<guint64>(nummer), fd);
  }

 private:
  Rueckweg rueckweg_;
  bool schreibt_;
  Deskriptor quelle_;
  Deskriptor fortschritt_;
  std::uint64_t laenge_;
  Bytes inhalt_;
};

#if KELBO_AUTOMATION
laufzeit::Aufgabe<void> vom_arbeiter(Rueckweg r, Brueckenantwort b) {
  r.antworten(std::move(b));
  co_return;
}
#endif

void aufruf(Anwendung& app, WebKitWebView* ansicht, Rueckweg r, Kanalnachricht n) {
  GVariant* p = n.wert.get();
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(sa(ss)ayt)")))
    return r.antworten(ablehnung_bauen(400, "invalid message"));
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
    gsize zahl = 0;
    const auto* d = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(koerper.get(), &zahl, 1));
    if (zahl) a.koerper.assign(d, d + zahl);
    GVariantBesitz beigelegt(g_variant_get_child_value(p, 3));
    laenge = g_variant_get_uint64(beigelegt.get());
  }
  bool beigelegt = n.fds.size() == 2;
  Deskriptor quelle(beigelegt ? std::move(n.fds[0]) : Deskriptor());
  Deskriptor fortschritt(beigelegt ? std::move(n.fds[1]) : Deskriptor());

#if KELBO_AUTOMATION
  // The benchmarks' baselines, as on the scheme: a bare echo that is no command; and the same
  // echo started as a task and answered by its worker, the floor of every command that runs on one.
  if (a.pfad == "/__echo" || a.pfad == "/__echo_arbeiter") {
    Brueckenantwort b;
    b.art = BYTES_ART;
    b.koerper = std::move(a.koerper);
    if (a.pfad == "/__echo") return r.antworten(std::move(b));
    return laufzeit::starten(vom_arbeiter(std::move(r), std::move(b)));
  }
#endif

  Gelesen g = anfrage_lesen(std::move(a), app.schluessel());
  Brueckenantwort ablehnung;
  auto fenster = app.zulassen(g, ansicht, "", ablehnung);
  if (!fenster) return r.antworten(std::move(ablehnung));
  std::string befehl = g.aufruf.befehl;
  const Dateiweg& weg = app.dateiweg();
  if (weg.nimmt && weg.nimmt(befehl)) {
    bool schreibt = weg.schreibt && weg.schreibt(befehl);
    auto ziel = std::make_shared<Startziel>(std::move(r), schreibt, std::move(quelle), std::move(fortschritt), laenge);
    weg.annehmen(app, g.aufruf, std::move(ziel));
#if KELBO_AUTOMATION
    app.direkt_gezaehlt(befehl);
#endif
    return;
  }
  app.aufruf_verteilen(
      **fenster, std::move(g.aufruf), [r = std::move(r)](Brueckenantwort b) { r.antworten(std::move(b)); }, true);
}

void ende(Rueckweg r, const Kanalnachricht& n) {
  GVariant* p = n.wert.get();
  guint64 nummer = 0;
  gint32 fehler = 0;
  if (p && g_variant_is_of_type(p, G_VARIANT_TYPE("(ti)"))) g_variant_get(p, "(ti)", &nummer, &fehler);
  auto it = offen.find(nummer);
  if (it == offen.end() || it->second.kanal != r.kanal.get())
    return r.antworten(antwort_bauen(fehlschlag("Aufruf endete ohne Antwort")));
  auto gabe = std::shared_ptr<Weitergabe>(std::move(it->second.gabe));
  offen.erase(it);
  // Closing and the status belong on a worker, not on the main thread.
  boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [gabe, r = std::move(r), fehler] {
    r.antworten(fertig_bauen(gabe->abschliessen(fehler)));
  });
}

// A channel's end gives up what was handed over through it.
void kanal_vergessen(WebKitWebView* ansicht, const Kanal* kanal) {
  for (auto it = offen.begin(); it != offen.end();) it = it->second.kanal == kanal ? offen.erase(it) : std::next(it);
  auto liste = kanaele.find(ansicht);
  if (liste == kanaele.end()) return;
  std::erase_if(liste->second, [&](const std::shared_ptr<Kanal>& k) { return k.get() == kanal; });
  if (liste->second.empty()) kanaele.erase(liste);
}

// Closing each channel of the view gives up its transfers too.
void vergessen(WebKitWebView* ansicht) {
  auto liste = kanaele.find(ansicht);
  if (liste == kanaele.end()) return;
  auto weg = std::move(liste->second);
  kanaele.erase(liste);
  for (auto& k : weg) k->schliessen();
}

// The extension opens a channel for its page: the other end of a socket pair, bound to this view.
void kanal_annehmen(Anwendung& app, WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GUnixFDList* liste = webkit_user_message_get_fd_list(nachricht);
  Deskriptor fd(liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr) : -1);
  int art = 0;
  socklen_t l = sizeof art;
  bool gut = fd && ::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &art, &l) == 0 && art == SOCK_SEQPACKET;
  webkit_user_message_send_reply(nachricht,
                                 webkit_user_message_new(NACHRICHT_KANAL, g_variant_new_boolean(gut ? TRUE : FALSE)));
  if (!gut) return;
  std::shared_ptr<Kanal> kanal = Kanal::oeffnen(std::move(fd));
  kanaele[ansicht].push_back(kanal);
  Kanal* roh = kanal.get();
  roh->anfangen(
      [&app, ansicht, roh](Kanalnachricht n) {
        Rueckweg r{roh->shared_from_this(), n.nummer};
        if (n.art == Kanalart::aufruf)
          aufruf(app, ansicht, std::move(r), std::move(n));
        else if (n.art == Kanalart::ende)
          ende(std::move(r), n);
        else
          r.antworten(ablehnung_bauen(400, "invalid message"));
      },
      [ansicht, roh] { kanal_vergessen(ansicht, roh); });
}

gboolean bei_nachricht(WebKitWebView* ansicht, WebKitUserMessage* nachricht, gpointer app) {
  if (g_strcmp0(webkit_user_message_get_name(nachricht), NACHRICHT_KANAL) != 0) return FALSE;
  kanal_annehmen(*static_cast<Anwendung*>(app), ansicht, nachricht);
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

bool direkt_ausloesen(WebKitWebView* ansicht, const std::string& skript) {
  auto liste = kanaele.find(ansicht);
  if (liste == kanaele.end() || liste->second.empty()) return false;
  return liste->second.back()->senden(Kanalart::ereignis, 0, g_variant_new("(s)", skript.c_str()));
}

void direkt_anschliessen(Anwendung& app, Fenster&, WebKitWebView* ansicht) {
  g_signal_connect(ansicht, "user-message-received", G_CALLBACK(bei_nachricht), &app);
  g_signal_connect(ansicht, "web-process-terminated", G_CALLBACK(bei_absturz), nullptr);
  g_object_weak_ref(G_OBJECT(ansicht), &bei_ende_der_ansicht, nullptr);
}

}  // namespace kelbo::rahmen

#include "rahmen/gtk/direkt.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "grund/deskriptor.hpp"
#include "grund/meldung.hpp"
#include "grund/systemfehler.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/hauptfaden.hpp"
#include "rahmen/gtk/kanal.hpp"
#include "rahmen/gtk/kanalprotokoll.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "laufzeit/laufzeit.hpp"

namespace kelbo::rahmen {

namespace {

// How long the program waits on its web process for one file: a read hand-over that is not
// ended by then, or a write whose bytes are not all in, is ended here and gives back `Sperre`.
// The automation build lets its tests shorten it.
constexpr gint64 UEBERGABE_FRIST_US = 300 * G_USEC_PER_SEC;
std::atomic<gint64> uebergabe_frist{UEBERGABE_FRIST_US};

using protokoll::AUFRUF_HOECHSTENS;
using protokoll::BEIGELEGT_HOECHSTENS;

std::string zu_gross_text(const Rahmentexte& t, std::uint64_t hoechstens) {
  return einsetzen(t.aufruf_zu_gross, {std::to_string(hoechstens >> 20)});
}

// How far the web process has filled a snapshot: the newest count it sent into `stand`, waiting
// for one when `warten`, at most until `bis` (monotonic). 0, or the errno: EAGAIN for none there
// yet, or for ten seconds without one when waiting, or when `bis` has passed; EPIPE once it has
// closed.
constexpr gint64 STILLE_US = 10 * G_USEC_PER_SEC;

int stand_lesen(int fortschritt, bool warten, gint64 bis, std::uint64_t& stand) {
  if (warten) {
    gint64 rest = std::min(STILLE_US, bis - g_get_monotonic_time());
    if (rest <= 0) return EAGAIN;
    timeval stille{static_cast<time_t>(rest / G_USEC_PER_SEC), static_cast<suseconds_t>(rest % G_USEC_PER_SEC)};
    if (::setsockopt(fortschritt, SOL_SOCKET, SO_RCVTIMEO, &stille, sizeof stille) != 0) return errno;
  }
  for (;;) {
    ssize_t n = ::recv(fortschritt, &stand, sizeof stand, warten ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
    if (n == 0) return EPIPE;
    return n == sizeof stand ? 0 : EPROTO;
  }
}

// Bytes [von, bis) of `quelle` to the end of `ziel`, moved by the kernel: the pages of a sparse
// snapshot are never made here.
int uebertragen(int quelle, int ziel, std::uint64_t von, std::uint64_t bis) {
  auto ab = static_cast<off_t>(von);
  while (static_cast<std::uint64_t>(ab) < bis) {
    ssize_t n = ::sendfile(ziel, quelle, &ab, static_cast<std::size_t>(std::min<std::uint64_t>(bis - ab, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
  }
  return 0;
}

// Hands the first `laenge` bytes of the snapshot `quelle` to `senke` (from, to) while the web
// process fills it, each part once `fortschritt` says it is in: 0, or the errno. Only a regular
// file sealed against shrinking is taken, so that it cannot end under a read.
template <class Senke>
int abzug_nehmen(int quelle, int fortschritt, std::uint64_t laenge, Senke senke) {
  struct stat st;
  if (::fstat(quelle, &st) != 0) return errno;
  int siegel = ::fcntl(quelle, F_GET_SEALS);
  if (!S_ISREG(st.st_mode) || siegel < 0 || !(siegel & F_SEAL_SHRINK) ||
      static_cast<std::uint64_t>(st.st_size) < laenge)
    return EBADF;
  if (laenge == 0) return 0;
  const gint64 bis = g_get_monotonic_time() + uebergabe_frist.load();
  int fehler = 0;
  for (std::uint64_t genommen = 0, bereit = 0; genommen < laenge && !fehler;) {
    // Whatever is in by now goes in one piece.
    for (bool warten = true; bereit < laenge; warten = false) {
      std::uint64_t neu = 0;
      int e = stand_lesen(fortschritt, warten, bis, neu);
      if (e == EAGAIN && !warten) break;
      if (e == 0 && (neu < bereit || neu > laenge)) e = EPROTO;
      if (e) {
        fehler = e == EAGAIN ? ETIMEDOUT : e;
        break;
      }
      bereit = neu;
    }
    if (fehler) break;
    if (bereit > genommen) fehler = senke(genommen, bereit);
    genommen = bereit;
  }
  return fehler;
}

// Into the handed-over file, moved by the kernel.
int abzug_schreiben(int quelle, int fortschritt, std::uint64_t laenge, int ziel) {
  return abzug_nehmen(quelle, fortschritt, laenge,
                      [&](std::uint64_t von, std::uint64_t bis) { return uebertragen(quelle, ziel, von, bis); });
}

// Into memory, for a command that takes its bytes as the call's body: 0, or the errno.
int abzug_lesen(int quelle, int fortschritt, std::uint64_t laenge, Bytes& ziel) {
  ziel.resize(static_cast<std::size_t>(laenge));
  return abzug_nehmen(quelle, fortschritt, laenge, [&](std::uint64_t von, std::uint64_t bis) {
    while (von < bis) {
      ssize_t n = ::pread(quelle, ziel.data() + von, static_cast<std::size_t>(bis - von), static_cast<off_t>(von));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      von += static_cast<std::uint64_t>(n);
    }
    return 0;
  });
}

GVariant* als_variante(Brueckenantwort b, guint64 nummer) {
  GBytesBesitz bytes = gbytes_uebernehmen(std::move(b.koerper));
  GVariant* koerper = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
  const bool json = std::string_view(b.art).starts_with(JSON_ART);
  return protokoll::antwort_bauen(static_cast<std::uint32_t>(b.status), json, koerper, nummer);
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

// The live channel of each view, main thread only: a new one replaces the old.
std::map<WebKitWebView*, std::shared_ptr<Kanal>> kanaele;

// Handed-over files by number, main thread only.
struct Offen {
  const Kanal* kanal;  // bound to one view: the end comes on the same channel or not at all
  std::unique_ptr<Weitergabe> gabe;
  guint uhr = 0;  // ends it at the hand-over bound
  const Rahmentexte* texte;
};
std::map<std::uint64_t, Offen> offen;
std::uint64_t naechste_nummer = 1;

// Hand-overs the program ended, so that their late end is told why; the oldest are forgotten.
struct Beendet {
  const Kanal* kanal;
  const char* grund;
};
std::map<std::uint64_t, Beendet> beendet;
constexpr std::size_t BEENDET_HOECHSTENS = 1024;

// Gives up a hand-over: what it holds goes back on a worker, not on the main thread.
void gabe_aufgeben(std::map<std::uint64_t, Offen>::iterator it, const char* grund) {
  if (it->second.uhr) g_source_remove(it->second.uhr);
  if (grund) {
    beendet[it->first] = Beendet{it->second.kanal, grund};
    if (beendet.size() > BEENDET_HOECHSTENS) beendet.erase(beendet.begin());
  }
  auto gabe = std::shared_ptr<Weitergabe>(std::move(it->second.gabe));
  offen.erase(it);
  boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [gabe = std::move(gabe)]() mutable { gabe.reset(); });
}

gboolean bei_ablauf(gpointer daten) {
  auto it = offen.find(static_cast<std::uint64_t>(GPOINTER_TO_SIZE(daten)));
  if (it != offen.end()) {
    it->second.uhr = 0;
    gabe_aufgeben(it, it->second.texte->uebergabe_abgelaufen.c_str());
  }
  return G_SOURCE_REMOVE;
}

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
  Startziel(const Rahmentexte& t, Rueckweg r, bool schreibt, Deskriptor quelle, Deskriptor fortschritt,
            std::uint64_t laenge)
      : texte_(t), rueckweg_(std::move(r)), schreibt_(schreibt), quelle_(std::move(quelle)),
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
    guint uhr = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(uebergabe_frist.load() / 1000), &bei_ablauf,
                                   GSIZE_TO_POINTER(static_cast<gsize>(nummer)), nullptr);
    offen.emplace(nummer, Offen{rueckweg_.kanal.get(), std::move(*e), uhr, &texte_});
    rueckweg_.antworten(Brueckenantwort{}, static_cast<guint64>(nummer), fd);
  }

 private:
  const Rahmentexte& texte_;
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

// Raw bytes beside a call become its body on a worker; `weiter` goes on with them from the main
// thread. The bytes of a file to write never pass here: they move from the snapshot into the file.
using Mitkoerper = std::function<void(Bytes, Rueckweg)>;

void koerper_holen(const Rahmentexte& t, Deskriptor quelle, Deskriptor fortschritt, std::uint64_t laenge, Rueckweg r,
                   Mitkoerper danach) {
  if (laenge > BEIGELEGT_HOECHSTENS)
    return r.antworten(antwort_bauen(fehlschlag(zu_gross_text(t, BEIGELEGT_HOECHSTENS))));
  auto zustand = std::make_shared<std::tuple<Rueckweg, Deskriptor, Deskriptor, Mitkoerper, Bytes>>(
      std::move(r), std::move(quelle), std::move(fortschritt), std::move(danach), Bytes());
  boost::asio::post(laufzeit::Laufzeit::global().arbeiter(), [zustand, laenge] {
    auto& [rueckweg, q, fort, weiter, koerper] = *zustand;
    int fehler = abzug_lesen(q.get(), fort.get(), laenge, koerper);
    q.schliessen();
    fort.schliessen();
    if (fehler) return rueckweg.antworten(antwort_bauen(fehlschlag(systemfehler(fehler))));
    auf_hauptfaden([zustand] {
      auto& z = *zustand;
      std::get<3>(z)(std::move(std::get<4>(z)), std::move(std::get<0>(z)));
    });
  });
}

void aufruf(Anwendung& app, WebKitWebView* ansicht, Rueckweg r, Kanalnachricht n) {
  protokoll::Aufrufdaten d;
  // Raw bytes come beside the call, and nothing else does.
  if (!protokoll::aufruf_lesen(n.wert.get(), d) || (n.fds.size() == 2) != d.roh)
    return r.antworten(ablehnung_bauen(400, "invalid message"));
  Seitenaufruf a;
  a.pfad = std::move(d.pfad);
  a.kopfzeilen = std::move(d.kopfzeilen);
  a.roh = d.roh;
  a.koerper.assign(d.json.begin(), d.json.end());
  a.schluessel = std::move(d.schluessel);
  const std::uint64_t laenge = d.beigelegt;
  Deskriptor quelle(d.roh ? std::move(n.fds[0]) : Deskriptor());
  Deskriptor fortschritt(d.roh ? std::move(n.fds[1]) : Deskriptor());

#if KELBO_AUTOMATION
  // The benchmarks' baselines, as on the scheme: a bare echo that is no command; and the same
  // echo started as a task and answered by its worker, the floor of every command that runs on one.
  if (a.pfad == "/__echo" || a.pfad == "/__echo_arbeiter") {
    Mitkoerper echo = [arbeiter = a.pfad == "/__echo_arbeiter"](Bytes koerper, Rueckweg zurueck) {
      Brueckenantwort b;
      b.art = BYTES_ART;
      b.koerper = std::move(koerper);
      if (!arbeiter) return zurueck.antworten(std::move(b));
      laufzeit::starten(vom_arbeiter(std::move(zurueck), std::move(b)));
    };
    if (!d.roh) return echo(std::move(a.koerper), std::move(r));
    return koerper_holen(app.texte(), std::move(quelle), std::move(fortschritt), laenge, std::move(r), std::move(echo));
  }
#endif

  Gelesen g = seitenaufruf_lesen(std::move(a), app.schluessel());
  Brueckenantwort ablehnung;
  auto fenster = app.zulassen(g, ansicht, "", ablehnung);
  if (!fenster) return r.antworten(std::move(ablehnung));
  std::string befehl = g.aufruf.befehl;
  const Dateiweg& weg = app.dateiweg();
  if (weg.nimmt && weg.nimmt(befehl)) {
    bool schreibt = weg.schreibt && weg.schreibt(befehl);
    auto ziel = std::make_shared<Startziel>(app.texte(), std::move(r), schreibt, std::move(quelle),
                                            std::move(fortschritt), laenge);
    weg.annehmen(app, g.aufruf, std::move(ziel));
#if KELBO_AUTOMATION
    app.direkt_gezaehlt(befehl);
#endif
    return;
  }
  Fenster* f = *fenster;
  Mitkoerper verteilen = [&app, f, aufruf = std::move(g.aufruf)](Bytes koerper, Rueckweg zurueck) mutable {
    if (aufruf.roh()) aufruf.koerper = std::move(koerper);
    app.aufruf_verteilen(*f, std::move(aufruf), [r = std::move(zurueck)](Brueckenantwort b) { r.antworten(std::move(b)); },
                         true);
  };
  if (!d.roh) return verteilen(Bytes(), std::move(r));
  koerper_holen(app.texte(), std::move(quelle), std::move(fortschritt), laenge, std::move(r), std::move(verteilen));
}

void ende(const Rahmentexte& t, Rueckweg r, const Kanalnachricht& n) {
  std::uint64_t nummer = 0;
  int fehler = 0;
  protokoll::ende_lesen(n.wert.get(), nummer, fehler);
  auto it = offen.find(nummer);
  if (it == offen.end() || it->second.kanal != r.kanal.get()) {
    auto b = beendet.find(nummer);
    if (b != beendet.end() && b->second.kanal == r.kanal.get()) {
      const char* grund = b->second.grund;
      beendet.erase(b);
      return r.antworten(antwort_bauen(fehlschlag(grund)));
    }
    return r.antworten(antwort_bauen(fehlschlag(t.ohne_antwort)));
  }
  if (it->second.uhr) g_source_remove(it->second.uhr);
  auto gabe = std::shared_ptr<Weitergabe>(std::move(it->second.gabe));
  offen.erase(it);
  // Closing and the status belong off the main thread, and off the workers: the disk may hang.
  laufzeit::blockierend_starten([gabe, r = std::move(r), fehler] {
    r.antworten(fertig_bauen(gabe->abschliessen(fehler)));
  });
}

// Ends the hand-overs of one channel; a `grund` is told to an end that still comes.
void gaben_aufgeben(const Kanal* kanal, const char* grund) {
  for (auto it = offen.begin(); it != offen.end();) {
    auto naechstes = std::next(it);
    if (it->second.kanal == kanal) gabe_aufgeben(it, grund);
    it = naechstes;
  }
}

// A channel's end gives up what was handed over through it.
void kanal_vergessen(WebKitWebView* ansicht, const Kanal* kanal) {
  gaben_aufgeben(kanal, nullptr);
  std::erase_if(beendet, [&](const auto& b) { return b.second.kanal == kanal; });
  auto it = kanaele.find(ansicht);
  if (it != kanaele.end() && it->second.get() == kanal) kanaele.erase(it);
}

// Closing the view's channel gives up its transfers too.
void vergessen(WebKitWebView* ansicht) {
  auto it = kanaele.find(ansicht);
  if (it == kanaele.end()) return;
  std::shared_ptr<Kanal> k = std::move(it->second);
  kanaele.erase(it);
  k->schliessen();
}

// The extension opens a channel for its page: the other end of a socket pair, bound to this view.
void kanal_annehmen(Anwendung& app, WebKitWebView* ansicht, WebKitUserMessage* nachricht) {
  GUnixFDList* liste = webkit_user_message_get_fd_list(nachricht);
  Deskriptor fd(liste && g_unix_fd_list_get_length(liste) == 1 ? g_unix_fd_list_get(liste, 0, nullptr) : -1);
  int art = 0;
  socklen_t l = sizeof art;
  bool gut = fd && ::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &art, &l) == 0 && art == SOCK_SEQPACKET;
  webkit_user_message_send_reply(nachricht,
                                 webkit_user_message_new(protokoll::KANAL_NACHRICHT, protokoll::zusage_bauen(gut)));
  if (!gut) return;
  // One live channel per view: the one before is closed, with whatever was handed over through it.
  vergessen(ansicht);
  std::shared_ptr<Kanal> kanal = Kanal::oeffnen(std::move(fd));
  kanaele[ansicht] = kanal;
  Kanal* roh = kanal.get();
  roh->anfangen(
      [&app, ansicht, roh](Kanalnachricht n) {
        Rueckweg r{roh->shared_from_this(), n.nummer};
        if (n.zu_gross)
          r.antworten(antwort_bauen(fehlschlag(zu_gross_text(app.texte(), AUFRUF_HOECHSTENS))));
        else if (n.art == Kanalart::aufruf)
          aufruf(app, ansicht, std::move(r), std::move(n));
        else if (n.art == Kanalart::ende)
          ende(app.texte(), std::move(r), n);
        else
          r.antworten(ablehnung_bauen(400, "invalid message"));
      },
      [ansicht, roh] { kanal_vergessen(ansicht, roh); }, AUFRUF_HOECHSTENS);
}

gboolean bei_nachricht(WebKitWebView* ansicht, WebKitUserMessage* nachricht, gpointer app) {
  if (g_strcmp0(webkit_user_message_get_name(nachricht), protokoll::KANAL_NACHRICHT) != 0) return FALSE;
  kanal_annehmen(*static_cast<Anwendung*>(app), ansicht, nachricht);
  return TRUE;
}

void bei_absturz(WebKitWebView* ansicht, WebKitWebProcessTerminationReason, gpointer) { vergessen(ansicht); }

// A page that is left ends what its channel had handed over; the channel stays for the next.
void bei_laden(WebKitWebView* ansicht, WebKitLoadEvent e, gpointer app) {
  if (e != WEBKIT_LOAD_COMMITTED) return;
  auto it = kanaele.find(ansicht);
  if (it != kanaele.end())
    gaben_aufgeben(it->second.get(), static_cast<Anwendung*>(app)->texte().seite_verlassen.c_str());
}
void bei_ende_der_ansicht(gpointer, GObject* ansicht) { vergessen(reinterpret_cast<WebKitWebView*>(ansicht)); }

std::string ordner_von(const std::string& pfad) {
  auto pos = pfad.rfind('/');
  return pos == std::string::npos ? "." : pfad.substr(0, pos);
}

}  // namespace

void direkt_einrichten(WebKitWebContext* kontext, const std::string& schluessel, const Rahmentexte& texte) {
  char pfad[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", pfad, sizeof pfad - 1);
  std::string programm = n > 0 ? std::string(pfad, static_cast<std::size_t>(n)) : "";
  // Found from the program's own place, never from where it was built: in the build tree the
  // module lies in webext/ beside the executable; installed, in <prefix>/<libdir>/kelbo-desktop/webext,
  // which KELBO_WEBEXT_RELATIV reaches from <prefix>/<bindir>.
  const std::string hier = ordner_von(programm);
  std::string ordner = hier + "/webext";
  if (::access((ordner + "/" + protokoll::ERWEITERUNG).c_str(), R_OK) != 0) ordner = hier + "/" + KELBO_WEBEXT_RELATIV;
  if (::access((ordner + "/" + protokoll::ERWEITERUNG).c_str(), R_OK) != 0) {
    const std::string modul = ordner + "/" + protokoll::ERWEITERUNG;
    std::fprintf(stderr, "%s%s\n", texte.vorsatz.c_str(), einsetzen(texte.erweiterung_fehlt, {modul}).c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(kontext, ordner.c_str());
  protokoll::Startdaten start;
  start.schluessel = schluessel;
  start.frei = KELBO_AUTOMATION;
  start.ursprung = ASSET_URSPRUNG;
  start.schluessel_kopf = SCHLUESSEL_KOPF;
  start.ohne_antwort = texte.ohne_antwort;
  webkit_web_context_set_web_extensions_initialization_user_data(kontext, protokoll::start_bauen(start));
}

#if KELBO_AUTOMATION
void direkt_frist_setzen(std::int64_t ms) { uebergabe_frist = ms > 0 ? ms * 1000 : UEBERGABE_FRIST_US; }
#endif

bool direkt_ausloesen(WebKitWebView* ansicht, const std::string& skript) {
  auto it = kanaele.find(ansicht);
  if (it == kanaele.end()) return false;
  return it->second->senden(Kanalart::ereignis, 0, protokoll::ereignis_bauen(skript));
}

void direkt_anschliessen(Anwendung& app, Fenster&, WebKitWebView* ansicht) {
  g_signal_connect(ansicht, "user-message-received", G_CALLBACK(bei_nachricht), &app);
  g_signal_connect(ansicht, "web-process-terminated", G_CALLBACK(bei_absturz), nullptr);
  g_signal_connect(ansicht, "load-changed", G_CALLBACK(bei_laden), &app);
  g_object_weak_ref(G_OBJECT(ansicht), &bei_ende_der_ansicht, nullptr);
}

}  // namespace kelbo::rahmen

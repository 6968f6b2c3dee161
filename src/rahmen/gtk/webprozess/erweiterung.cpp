// Runs inside the web process. Gives the asset origin's main frame `window.KelboDirekt.invoke`:
// every command travels on the page's channel to the program (kanalprotokoll.hpp) with the invoke
// key added here, and file contents move between an ArrayBuffer here and a file descriptor, never through a
// message body or the scheme.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "grund/deskriptor.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/kanal.hpp"
#include "rahmen/gtk/kanalprotokoll.hpp"

namespace {

using kelbo::Deskriptor;
using kelbo::rahmen::GBesitz;
using kelbo::rahmen::GText;
using kelbo::rahmen::GVariantBesitz;
using kelbo::rahmen::Kanal;
using kelbo::rahmen::Kanalart;
using kelbo::rahmen::Kanalnachricht;

namespace protokoll = kelbo::rahmen::protokoll;

WebKitWebExtension* erweiterung = nullptr;
// What the program handed over at the start; `frei`: test builds, the page may send a key of its
// own or none. Without it no page gets the call.
protokoll::Startdaten start;

bool eigener_ursprung(const char* uri) {
  if (!uri || start.ursprung.empty()) return false;
  std::string u = uri;
  const std::string& o = start.ursprung;
  return u == o || u.rfind(o + "/", 0) == 0;
}

// The bytes of a write, taken when the page calls, in a sealed memfd that stays mapped: copying
// into pages that are already there and mapped costs a fraction of filling fresh ones. The
// native side maps it too and writes the file from there.
class Abzug {
 public:
  Abzug() = default;
  Abzug(const Abzug&) = delete;
  Abzug& operator=(const Abzug&) = delete;
  Abzug(Abzug&& o) noexcept { *this = std::move(o); }
  Abzug& operator=(Abzug&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(karte_, o.karte_);
    std::swap(platz_, o.platz_);
    return *this;
  }
  ~Abzug() { freigeben(); }

  // At least `laenge` bytes (one page for none), or fd() < 0 with errno set.
  static Abzug anlegen(gsize laenge) {
    Abzug a;
    auto seite = static_cast<gsize>(::sysconf(_SC_PAGESIZE));
    gsize platz = laenge ? (laenge + seite - 1) / seite * seite : seite;
    a.fd_ = memfd_create("kelbo-schreiben", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (a.fd_ < 0) return a;
    // Sealed against shrinking: the native side's mapping can never run past the end.
    if (::ftruncate(a.fd_, static_cast<off_t>(platz)) != 0 ||
        ::fcntl(a.fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      a.freigeben();
      return a;
    }
    void* k = ::mmap(nullptr, platz, PROT_READ | PROT_WRITE, MAP_SHARED, a.fd_, 0);
    if (k == MAP_FAILED) {
      a.freigeben();
      return a;
    }
    a.karte_ = static_cast<guint8*>(k);
    a.platz_ = platz;
    return a;
  }

  int fd() const { return fd_; }
  gsize platz() const { return platz_; }
  // Copies piece by piece and after each piece sends how many bytes are in, so that the native
  // side writes the first while the rest is still copied; closes `melder` at the end. At most 32
  // pieces: all their counts fit into the socket even before the native side reads one.
  void fuellen(const guint8* quelle, gsize laenge, int melder) {
    gsize stueck = std::max(gsize{2} << 20, laenge / 32 + 1);
    for (gsize fertig = 0;;) {
      gsize n = std::min(stueck, laenge - fertig);
      if (n) std::memcpy(karte_ + fertig, quelle + fertig, n);
      fertig += n;
      guint64 stand = fertig;
      // Gone or full, the native side learns nothing more from here: it gives up on its own.
      ::send(melder, &stand, sizeof stand, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (fertig == laenge) break;
    }
    ::close(melder);
  }

 private:
  void freigeben() {
    int e = errno;
    if (karte_) ::munmap(karte_, platz_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    karte_ = nullptr;
    platz_ = 0;
    errno = e;
  }

  int fd_ = -1;
  guint8* karte_ = nullptr;
  gsize platz_ = 0;
};

// Snapshots whose call has been answered: the native side reads them no more. The largest few
// are kept for the next writes; all go after ten seconds without one. Memory that has been given
// back can cost far more to touch again than to copy into (on a virtual machine whose host takes
// freed pages back, 60 times as much), so a page that writes every few seconds keeps its memory.
constexpr std::size_t VORRAT_HOECHSTENS = 4;
constexpr gint64 VORRAT_LEERLAUF_US = 10 * G_USEC_PER_SEC;
std::vector<Abzug> vorrat;
gint64 vorrat_zuletzt = 0;
guint vorrat_uhr = 0;

gboolean vorrat_pruefen(gpointer) {
  if (g_get_monotonic_time() - vorrat_zuletzt < VORRAT_LEERLAUF_US) return G_SOURCE_CONTINUE;
  vorrat.clear();
  vorrat_uhr = 0;
  return G_SOURCE_REMOVE;
}

void zurueckgeben(Abzug a) {
  if (a.fd() < 0) return;
  vorrat.push_back(std::move(a));
  if (vorrat.size() > VORRAT_HOECHSTENS)
    vorrat.erase(std::min_element(vorrat.begin(), vorrat.end(),
                                  [](const Abzug& x, const Abzug& y) { return x.platz() < y.platz(); }));
  vorrat_zuletzt = g_get_monotonic_time();
  if (!vorrat_uhr) vorrat_uhr = g_timeout_add(VORRAT_LEERLAUF_US / 1000 / 2, &vorrat_pruefen, nullptr);
}

// The smallest kept snapshot that holds `laenge` bytes, or a new one.
Abzug abzug_nehmen(gsize laenge) {
  vorrat_zuletzt = g_get_monotonic_time();
  auto bester = vorrat.end();
  for (auto it = vorrat.begin(); it != vorrat.end(); ++it)
    if (it->platz() >= laenge && (bester == vorrat.end() || it->platz() < bester->platz())) bester = it;
  Abzug a;
  if (bester != vorrat.end()) {
    a = std::move(*bester);
    vorrat.erase(bester);
  } else {
    a = Abzug::anlegen(laenge);
  }
  return a;
}

// One call of the page, from the wrapper to its last answer. The context is released last.
struct Vorgang {
  bool beim_ende = false;  // a handed-over file was read, the end is told
  GBesitz<JSCContext> kontext;
  GBesitz<JSCValue> fabrik;  // makes the ArrayBuffers of an answer
  GBesitz<JSCValue> erfuellen;
  GBesitz<JSCValue> ablehnen;
  GBesitz<JSCValue> gelesen;  // a read file's contents
  Abzug abzug;                // a write's bytes, until the native side has answered
};

void rufen(const GBesitz<JSCValue>& funktion, GBesitz<JSCValue> wert) {
  GBesitz<JSCValue> verworfen(jsc_value_function_call(funktion.get(), JSC_TYPE_VALUE, wert.get(), G_TYPE_NONE));
}

void ablehnen_mit(Vorgang* v, const char* text) {
  rufen(v->ablehnen, GBesitz<JSCValue>(jsc_value_new_string(v->kontext.get(), text)));
}

// As the bridge script reads a scheme answer: 2xx resolves, anything else rejects; a JSON body
// is parsed, any other body is an ArrayBuffer (resolving) or text (rejecting).
void antwort_geben(Vorgang* v, const protokoll::Antwortdaten& a) {
  const guint32 status = a.status;
  const char* daten = a.daten;
  const gsize laenge = a.laenge;
  bool ok = status >= 200 && status < 300;
  if (a.json) {
    GText text(g_strndup(daten, laenge));
    GBesitz<JSCValue> w(jsc_value_new_from_json(v->kontext.get(), text.get()));
    if (!w) return ablehnen_mit(v, "invalid JSON answer");
    return rufen(ok ? v->erfuellen : v->ablehnen, std::move(w));
  }
  if (!ok) {
    GText text(g_strndup(daten, laenge));
    return ablehnen_mit(v, text.get());
  }
  GBesitz<JSCValue> puffer(
      jsc_value_function_call(v->fabrik.get(), G_TYPE_UINT64, static_cast<guint64>(laenge), G_TYPE_NONE));
  gsize platz = 0;
  void* ziel = puffer ? jsc_value_array_buffer_get_data(puffer.get(), &platz) : nullptr;
  if (!puffer || platz != laenge || (laenge && !ziel)) return ablehnen_mit(v, start.ohne_antwort.c_str());
  if (laenge) std::memcpy(ziel, daten, laenge);
  rufen(v->erfuellen, std::move(puffer));
}

struct Antwort {
  protokoll::Antwortdaten d;  // points into the message
  int fd = -1;
};

// The answer and the descriptor of a file handed over for reading.
bool antwort_lesen(Kanalnachricht& n, Antwort& a) {
  if (!protokoll::antwort_lesen(n.wert.get(), a.d)) return false;
  if (a.d.gabe && n.fds.size() == 1) a.fd = n.fds[0].loslassen();
  return true;
}

// Each page's channel to the program and its calls waiting for an answer, by number.
struct Seite {
  std::shared_ptr<Kanal> kanal;
  std::map<guint64, std::unique_ptr<Vorgang>> offen;
  guint64 naechste = 1;
};
std::map<guint64, Seite> seiten;
// The main world of each page whose main frame shows our origin: events run there.
std::map<guint64, GBesitz<JSCContext>> eigene_welten;
std::set<guint64> beobachtet;

void antwort_da(guint64 id, Seite& s, Kanalnachricht n);

// Refuses every waiting call (a page that is gone is told nothing) and forgets the channel; the
// next call opens a new one.
void seite_schliessen(guint64 id, bool ablehnen = true) {
  auto it = seiten.find(id);
  if (it == seiten.end()) return;
  Seite s = std::move(it->second);
  seiten.erase(it);
  if (s.kanal) s.kanal->schliessen();
  if (ablehnen)
    for (auto& [nummer, v] : s.offen) ablehnen_mit(v.get(), start.ohne_antwort.c_str());
}

void bei_kanal_antwort(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto id = static_cast<guint64>(GPOINTER_TO_SIZE(daten));
  GBesitz<WebKitUserMessage> antwort(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(quelle), ergebnis, nullptr));
  GVariant* p = antwort ? webkit_user_message_get_parameters(antwort.get()) : nullptr;
  if (!protokoll::zusage_lesen(p)) seite_schliessen(id);
}

void bei_seitenende(gpointer daten, GObject*) {
  auto id = static_cast<guint64>(GPOINTER_TO_SIZE(daten));
  eigene_welten.erase(id);
  beobachtet.erase(id);
  seite_schliessen(id, false);
}

// What is kept for a page goes with it.
void beobachten(WebKitWebPage* seite) {
  guint64 id = webkit_web_page_get_id(seite);
  if (beobachtet.insert(id).second) g_object_weak_ref(G_OBJECT(seite), &bei_seitenende, GSIZE_TO_POINTER(id));
}

void ereignis_ausloesen(guint64 id, const Kanalnachricht& n) {
  auto welt = eigene_welten.find(id);
  const char* skript = protokoll::ereignis_lesen(n.wert.get());
  if (welt == eigene_welten.end() || !skript) return;
  GBesitz<JSCValue> verworfen(jsc_context_evaluate(welt->second.get(), skript, -1));
}

// The page's channel, opened on its first call: one end of a socket pair stays here, the other
// goes to the program in a message of the page, which binds it to the page's view. Calls sent
// before the program took it wait in the socket.
Seite* seite_fuer(WebKitWebPage* seite) {
  guint64 id = webkit_web_page_get_id(seite);
  auto it = seiten.find(id);
  if (it != seiten.end()) return &it->second;
  int paar[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar) != 0) return nullptr;
  Deskriptor hier(paar[0]);
  Deskriptor dort(paar[1]);
  GBesitz<GUnixFDList> fds(g_unix_fd_list_new());
  if (g_unix_fd_list_append(fds.get(), dort.get(), nullptr) < 0) return nullptr;
  dort.schliessen();
  Seite& s = seiten[id];
  s.kanal = Kanal::oeffnen(std::move(hier));
  s.kanal->anfangen(
      [id](Kanalnachricht n) {
        if (n.art == Kanalart::ereignis) return ereignis_ausloesen(id, n);
        auto da = seiten.find(id);
        if (da != seiten.end()) antwort_da(id, da->second, std::move(n));
      },
      [id] { seite_schliessen(id); });
  beobachten(seite);
  webkit_web_page_send_message_to_view(
      seite, webkit_user_message_new_with_fd_list(protokoll::KANAL_NACHRICHT, protokoll::kanal_bauen(), fds.get()), nullptr,
      &bei_kanal_antwort, GSIZE_TO_POINTER(id));
  return &s;
}

// The call waiting for its answer, or nothing when it could not be sent (it is refused then).
Vorgang* senden(Seite& s, Kanalart art, std::unique_ptr<Vorgang> v, GVariant* p, const std::vector<int>& fds = {}) {
  guint64 nummer = s.naechste++;
  Vorgang* roh = v.get();
  s.offen.emplace(nummer, std::move(v));
  if (s.kanal->senden(art, nummer, p, fds)) return roh;
  auto it = s.offen.find(nummer);
  std::unique_ptr<Vorgang> zurueck = std::move(it->second);
  s.offen.erase(it);
  ablehnen_mit(roh, start.ohne_antwort.c_str());
  return nullptr;
}

// A file handed over for reading, read to its end into ArrayBuffers made by the engine itself.
// Every call that may wait on the disk (its size, each read, its close) runs on a thread of its
// own; the main thread only makes the buffers and passes the result on, so that the page never
// waits on a slow disk.
struct Lesung {
  guint64 seite = 0;
  std::shared_ptr<Kanal> kanal;  // the channel the file came by: its end goes back on it or not at all
  guint64 gabe = 0;              // the hand-over's number
  std::unique_ptr<Vorgang> v;
  Deskriptor fd;
  GBesitz<JSCValue> puffer;
  guint8* ziel = nullptr;  // the buffer's bytes, written by the reading thread alone while it runs
  gsize groesse = 0;
  gsize gelesen = 0;
  int fehler = 0;
  bool voll = false;  // the buffer is full and the file had one byte more: `probe`
  guint8 probe = 0;
};

using Schritt = void (*)(Lesung&);
using Weiter = void (*)(std::unique_ptr<Lesung>);

struct Auftrag {
  std::unique_ptr<Lesung> l;
  Schritt schritt;
  Weiter weiter;
};

gboolean auftrag_zurueck(gpointer daten) {
  std::unique_ptr<Auftrag> a(static_cast<Auftrag*>(daten));
  a->weiter(std::move(a->l));
  return G_SOURCE_REMOVE;
}

gpointer auftrag_ausfuehren(gpointer daten) {
  auto* a = static_cast<Auftrag*>(daten);
  a->schritt(*a->l);
  g_idle_add_full(G_PRIORITY_DEFAULT, &auftrag_zurueck, a, nullptr);
  return nullptr;
}

// `schritt` on a thread of its own, then `weiter` on the main thread.
void nebenher(std::unique_ptr<Lesung> l, Schritt schritt, Weiter weiter) {
  auto* a = new Auftrag{std::move(l), schritt, weiter};
  GThread* faden = g_thread_try_new("kelbo-lesen", &auftrag_ausfuehren, a, nullptr);
  if (faden) return g_thread_unref(faden);
  // Without a thread the reading ends here, failed.
  std::unique_ptr<Auftrag> zurueck(a);
  zurueck->l->fehler = EAGAIN;
  zurueck->l->voll = false;
  zurueck->l->fd.schliessen();
  zurueck->weiter(std::move(zurueck->l));
}

void groesse_nehmen(Lesung& l) {
  struct stat st;
  l.groesse = ::fstat(l.fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<gsize>(st.st_size) : 0;
}

// Fills the buffer; when it is full, one probe byte tells whether the file grew since its size
// was taken. At the end, the file is closed here too.
void fuellen(Lesung& l) {
  for (;;) {
    if (l.gelesen == l.groesse) {
      ssize_t n = ::read(l.fd.get(), &l.probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) l.fehler = errno;
      if (n == 1) {
        l.voll = true;
        return;
      }
      break;
    }
    ssize_t n = ::read(l.fd.get(), l.ziel + l.gelesen, l.groesse - l.gelesen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) l.fehler = errno;
    if (n <= 0) break;
    l.gelesen += static_cast<gsize>(n);
  }
  l.fd.schliessen();
}

void schliessen(Lesung& l) { l.fd.schliessen(); }

// A buffer of `groesse` bytes from the page's own factory, the bytes read so far in front.
bool puffer_machen(Lesung& l, gsize groesse) {
  GBesitz<JSCValue> neu(
      jsc_value_function_call(l.v->fabrik.get(), G_TYPE_UINT64, static_cast<guint64>(groesse), G_TYPE_NONE));
  gsize platz = 0;
  auto* ziel = static_cast<guint8*>(neu && jsc_value_is_array_buffer(neu.get())
                                        ? jsc_value_array_buffer_get_data(neu.get(), &platz)
                                        : nullptr);
  if (!neu || platz != groesse || (groesse && !ziel)) return false;
  if (l.gelesen) std::memcpy(ziel, l.ziel, l.gelesen);
  l.puffer = std::move(neu);
  l.ziel = ziel;
  l.groesse = groesse;
  return true;
}

void gelesen_weiter(std::unique_ptr<Lesung> l);

void gemessen(std::unique_ptr<Lesung> l) {
  if (l->fehler) return gelesen_weiter(std::move(l));
  if (!puffer_machen(*l, l->groesse)) {
    l->fehler = ENOMEM;
    return nebenher(std::move(l), &schliessen, &gelesen_weiter);
  }
  nebenher(std::move(l), &fuellen, &gelesen_weiter);
}

// The end of the reading is told on the channel the file came by; its answer is the call's.
void gelesen_weiter(std::unique_ptr<Lesung> l) {
  if (l->voll) {
    l->voll = false;
    if (!puffer_machen(*l, l->groesse < 65536 ? 65536 : l->groesse * 2)) {
      l->fehler = ENOMEM;
      return nebenher(std::move(l), &schliessen, &gelesen_weiter);
    }
    l->ziel[l->gelesen++] = l->probe;
    return nebenher(std::move(l), &fuellen, &gelesen_weiter);
  }
  if (l->fd) return nebenher(std::move(l), &schliessen, &gelesen_weiter);
  Vorgang* v = l->v.get();
  if (!l->fehler && l->puffer && l->gelesen != l->groesse) {
    // Shorter than its size said: hand over exactly what was read.
    l->puffer = GBesitz<JSCValue>(jsc_value_object_invoke_method(l->puffer.get(), "slice", G_TYPE_UINT64, guint64{0},
                                                                 G_TYPE_UINT64, static_cast<guint64>(l->gelesen),
                                                                 G_TYPE_NONE));
  }
  if (!l->fehler) v->gelesen = std::move(l->puffer);
  auto it = seiten.find(l->seite);
  if (it != seiten.end() && it->second.kanal == l->kanal) {
    v->beim_ende = true;
    senden(it->second, Kanalart::ende, std::move(l->v), protokoll::ende_bauen(l->gabe, l->fehler));
    return;
  }
  // The channel closed meanwhile: the call ends as every call waiting on it did; a page that is
  // gone is told nothing.
  if (beobachtet.count(l->seite)) ablehnen_mit(v, start.ohne_antwort.c_str());
}

// The answer to a call: the command's own answer, or a file to read first, after which the end
// is told and its answer is the call's.
void antwort_da(guint64 id, Seite& s, Kanalnachricht n) {
  auto it = s.offen.find(n.nummer);
  if (it == s.offen.end()) return;
  std::unique_ptr<Vorgang> v = std::move(it->second);
  s.offen.erase(it);
  Antwort a;
  if (n.art != Kanalart::antwort || !antwort_lesen(n, a)) return ablehnen_mit(v.get(), start.ohne_antwort.c_str());
  // Answered: the program is done with the snapshot, which may serve the next write.
  zurueckgeben(std::move(v->abzug));
  if (v->beim_ende) {
    if (a.d.status >= 200 && a.d.status < 300 && v->gelesen)
      return rufen(v->erfuellen, GBesitz<JSCValue>::teilen(v->gelesen.get()));
    return antwort_geben(v.get(), a.d);
  }
  if (!a.d.gabe) return antwort_geben(v.get(), a.d);
  auto l = std::make_unique<Lesung>();
  l->seite = id;
  l->kanal = s.kanal;
  l->gabe = a.d.gabe;
  l->v = std::move(v);
  l->fd = Deskriptor(a.fd);
  if (!l->fd) {
    l->fehler = EBADF;
    return gelesen_weiter(std::move(l));
  }
  nebenher(std::move(l), &groesse_nehmen, &gemessen);
}

std::string text_von(JSCValue* w) {
  GText t(jsc_value_to_string(w));
  return t ? t.get() : "";
}

// roh(path, name, raw, body, headers, factory, resolve, reject[, key]), called by the frozen
// wrapper below; headers is a flat array of names and values.
void aufruf(GPtrArray* args, gpointer daten) {
  auto seite_id = static_cast<guint64>(GPOINTER_TO_SIZE(daten));
  if (args->len != 8 && args->len != 9) return;
  WebKitWebPage* seite = webkit_web_extension_get_page(erweiterung, seite_id);
  auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  auto v = std::make_unique<Vorgang>();
  v->kontext = GBesitz<JSCContext>::teilen(jsc_value_get_context(arg(0)));
  v->fabrik = GBesitz<JSCValue>::teilen(arg(5));
  v->erfuellen = GBesitz<JSCValue>::teilen(arg(6));
  v->ablehnen = GBesitz<JSCValue>::teilen(arg(7));
  Seite* s = seite ? seite_fuer(seite) : nullptr;
  if (!s) return ablehnen_mit(v.get(), start.ohne_antwort.c_str());
  protokoll::Aufrufdaten d;
  d.pfad = text_von(arg(0));
  d.roh = jsc_value_to_boolean(arg(2));

  // The body first: a write whose bytes cannot be held refuses before anything is built. Raw
  // bytes go beside the call: the snapshot, and a socket that tells how far it is filled; it is
  // filled after sending but before the page runs on.
  Deskriptor fortschritt;
  const guint8* bytes = nullptr;
  Deskriptor melder;
  if (d.roh) {
    gsize laenge = 0;
    bytes = static_cast<const guint8*>(jsc_value_typed_array_get_data(arg(3), &laenge));
    v->abzug = abzug_nehmen(laenge);
    int paar[2] = {-1, -1};
    if (v->abzug.fd() < 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar) != 0)
      return ablehnen_mit(v.get(), g_strerror(errno));
    melder = Deskriptor(paar[0]);
    fortschritt = Deskriptor(paar[1]);
    d.beigelegt = laenge;
  } else {
    d.json = text_von(arg(3));
  }

  JSCValue* liste = arg(4);
  gint32 n = 0;
  if (GBesitz<JSCValue> l(jsc_value_object_get_property(liste, "length")); l) n = jsc_value_to_int32(l.get());
  for (gint32 i = 0; i + 1 < n; i += 2) {
    GBesitz<JSCValue> k(jsc_value_object_get_property_at_index(liste, static_cast<guint>(i)));
    GBesitz<JSCValue> w(jsc_value_object_get_property_at_index(liste, static_cast<guint>(i + 1)));
    d.kopfzeilen.emplace_back(text_von(k.get()), text_von(w.get()));
  }
  JSCValue* eigener = args->len == 9 ? arg(8) : nullptr;
  if (!start.frei || !eigener || jsc_value_is_undefined(eigener))
    d.schluessel = start.schluessel;
  else if (!jsc_value_is_null(eigener))
    d.schluessel = text_von(eigener);

  GVariant* p = protokoll::aufruf_bauen(d);
  std::vector<int> fds;
  if (melder) fds = {v->abzug.fd(), fortschritt.get()};
  // The answer comes from the main loop, after this returns: the snapshot is still there.
  Vorgang* gesendet = senden(*s, Kanalart::aufruf, std::move(v), p, fds);
  fortschritt.schliessen();
  if (gesendet && melder) gesendet->abzug.fuellen(bytes, d.beigelegt, melder.loslassen());
}

constexpr const char* HUELLE = R"JS((function (roh, frei, schluesselkopf) {
  'use strict';
  const AB = ArrayBuffer;
  const U8 = Uint8Array;
  const H = Headers;
  const neu = (n) => new AB(n);
  const eigen = new Set(['content-type', schluesselkopf]);
  // Step for step as the scheme's invoke, so that a call fails, or its headers arrive, the same
  // way on both: names that differ in case only are one header with the values joined, as
  // fetch joins them, and every failure rejects the promise with the same reason.
  function senden(name, body, optionen, schluessel) {
    const gegeben = {};
    const extra = optionen && optionen.headers;
    if (extra) {
      const paare = extra instanceof H ? Array.from(extra.entries()) : Object.entries(extra);
      for (const [n, w] of paare) {
        const k = String(n);
        if (!eigen.has(k.toLowerCase())) gegeben[k] = String(w);
      }
    }
    let istRoh = false;
    let inhalt;
    if (body instanceof AB) { istRoh = true; inhalt = new U8(body); }
    else if (AB.isView(body)) { istRoh = true; inhalt = new U8(body.buffer, body.byteOffset, body.byteLength); }
    else { inhalt = JSON.stringify(body === undefined ? {} : body); if (inhalt === undefined) inhalt = ''; }
    let pfad;
    const kopf = [];
    try {
      pfad = '/' + encodeURIComponent(String(name));
      for (const [n, w] of new H(gegeben)) kopf.push(n, w);
    } catch (e) {
      throw String((e && e.message) || e);
    }
    return new Promise((ok, nein) => roh(pfad, String(name), istRoh, inhalt, kopf, neu, ok, nein, schluessel));
  }
  const gesendet = (name, body, optionen, schluessel) => {
    try { return senden(name, body, optionen, schluessel); } catch (e) { return Promise.reject(e); }
  };
  const invoke = (name, body, optionen) => gesendet(name, body, optionen, undefined);
  // Writable like any global of the page, so that the page's own code may wrap it.
  Object.defineProperty(window, 'KelboDirekt', { value: Object.freeze({ invoke }), enumerable: true, writable: true });
  // Test builds only: a call with the given key, or with none for null.
  if (frei) Object.defineProperty(window, 'KelboDirektProbe', {
    value: (schluessel, name, body) => gesendet(name, body, undefined, schluessel === null ? null : String(schluessel)),
  });
}))JS";

void fenster_bereit(WebKitScriptWorld* welt, WebKitWebPage* seite, WebKitFrame* rahmen, gpointer) {
  if (!webkit_frame_is_main_frame(rahmen)) return;
  guint64 id = webkit_web_page_get_id(seite);
  if (!eigener_ursprung(webkit_frame_get_uri(rahmen))) {
    eigene_welten.erase(id);
    return;
  }
  GBesitz<JSCContext> ctx(webkit_frame_get_js_context_for_script_world(rahmen, welt));
  eigene_welten[id] = GBesitz<JSCContext>::teilen(ctx.get());
  beobachten(seite);
  GBesitz<JSCValue> huelle(jsc_context_evaluate(ctx.get(), HUELLE, -1));
  GBesitz<JSCValue> roh(jsc_value_new_function_variadic(ctx.get(), nullptr, G_CALLBACK(&aufruf),
                                                        GSIZE_TO_POINTER(webkit_web_page_get_id(seite)), nullptr,
                                                        G_TYPE_NONE));
  if (huelle && jsc_value_is_function(huelle.get())) {
    GBesitz<JSCValue> verworfen(jsc_value_function_call(huelle.get(), JSC_TYPE_VALUE, roh.get(), G_TYPE_BOOLEAN,
                                                        start.frei, G_TYPE_STRING, start.schluessel_kopf.c_str(),
                                                        G_TYPE_NONE));
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* e,
                                                                               const GVariant* daten) {
  erweiterung = e;
  protokoll::start_lesen(const_cast<GVariant*>(daten), start);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(fenster_bereit), nullptr);
}

// A taken-over web process, as a second module loaded beside the real one: it uses what any code
// in the web process can reach (the start data with the invoke key, user messages to its own
// view, sockets of its own) against the program's end of the channel. The window tests drive it
// through window.KelboFeind on the application's own page; each attack answers through the
// callback it is given, with a JSON object.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rahmen/gtk/kanalprotokoll.hpp"

namespace {

namespace protokoll = kelbo::rahmen::protokoll;

WebKitWebExtension* erweiterung = nullptr;
std::string schluessel;
std::string ursprung;  // the asset origin with its "/"
std::vector<int> behalten;  // socket ends and files kept open, never read
int letzter_kanal = -1;     // the channel of the attack before

// The channel's framing as the program reads it: the attacks need it bare.
using protokoll::IM_MEMFD;
using protokoll::koerper_ab;
using protokoll::Kopf;
constexpr auto AUFRUF = static_cast<std::uint32_t>(kelbo::rahmen::Kanalart::aufruf);
constexpr auto ENDE = static_cast<std::uint32_t>(kelbo::rahmen::Kanalart::ende);
constexpr auto ANTWORT = static_cast<std::uint32_t>(kelbo::rahmen::Kanalart::antwort);
constexpr int FRIST_MS = 30000;

// One message: the header, the type, the body (unless `memfd`), and the descriptors.
int schicken(int fd, std::uint32_t art, std::uint64_t nummer, GVariant* wert, std::vector<int> fds = {},
             std::uint64_t memfd_laenge = 0) {
  g_variant_ref_sink(wert);
  const char* typ = g_variant_get_type_string(wert);
  std::size_t tl = std::strlen(typ);
  std::size_t ab = koerper_ab(tl);
  bool memfd = !fds.empty() && memfd_laenge;
  std::size_t laenge = memfd ? memfd_laenge : g_variant_get_size(wert);
  std::vector<char> b(memfd ? sizeof(Kopf) + tl : ab + laenge, 0);
  Kopf k{art, memfd ? IM_MEMFD : 0u, nummer, laenge, static_cast<std::uint32_t>(tl), 0};
  std::memcpy(b.data(), &k, sizeof k);
  std::memcpy(b.data() + sizeof k, typ, tl);
  if (!memfd) g_variant_store(wert, b.data() + ab);
  g_variant_unref(wert);
  iovec teil{b.data(), b.size()};
  msghdr m{};
  m.msg_iov = &teil;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int) * 8)];
  if (!fds.empty()) {
    m.msg_control = steuer;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    if (::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, FRIST_MS);
    if (n == 0) return ETIMEDOUT;
    if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLOUT)) return EPIPE;
  }
}

GVariant* aufruf(const std::string& pfad, const std::string& json, const std::string& kopfname = "",
                 const std::string& kopfwert = "", std::uint64_t beigelegt = 0, bool roh = false) {
  protokoll::Aufrufdaten d;
  d.pfad = pfad;
  if (!kopfname.empty()) d.kopfzeilen.emplace_back(kopfname, kopfwert);
  d.json = json;
  d.schluessel = schluessel;
  d.roh = roh;
  d.beigelegt = beigelegt;
  return protokoll::aufruf_bauen(d);
}

struct Antwort {
  bool da = false;
  guint32 status = 0;
  std::string text;
  guint64 gabe = 0;
  int fd = -1;
};

// Reads until the answer to `nummer` (anything else is dropped), or the end of the channel.
Antwort antwort_lesen(int fd, std::uint64_t nummer) {
  std::vector<char> b(protokoll::NACHRICHT_HOECHSTENS);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, FRIST_MS) <= 0) return {};
    iovec teil{b.data(), b.size()};
    msghdr m{};
    m.msg_iov = &teil;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int) * 8)];
    m.msg_control = steuer;
    m.msg_controllen = sizeof steuer;
    ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    if (n <= 0) return {};
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      std::size_t z = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < z; ++i) {
        int f;
        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
        fds.push_back(f);
      }
    }
    Kopf k;
    std::memcpy(&k, b.data(), sizeof k);
    if (k.art != ANTWORT || k.nummer != nummer || (k.merkmale & IM_MEMFD)) {
      for (int f : fds) ::close(f);
      continue;
    }
    std::string typ(b.data() + sizeof k, k.typlaenge);
    std::size_t ab = koerper_ab(k.typlaenge);
    GVariant* w = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE(typ.c_str()), b.data() + ab, k.laenge, FALSE, nullptr, nullptr));
    Antwort a;
    if (protokoll::Antwortdaten d; protokoll::antwort_lesen(w, d)) {
      a.status = d.status;
      a.gabe = d.gabe;
      a.text.assign(d.daten ? d.daten : "", d.laenge);
      a.da = true;
    }
    g_variant_unref(w);
    if (!fds.empty()) a.fd = fds[0];
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
    return a;
  }
}

// ---- the page's side ----

struct Auftrag {
  WebKitWebPage* seite;
  JSCValue* fertig;
  std::vector<std::string> texte;
  std::vector<double> zahlen;
  int gesendet = 0, beantwortet = 0, angenommen = 0;
  int mein = -1;  // this attack's own channel
  std::function<void(Auftrag*)> weiter;
};

void melden(Auftrag* a, const std::string& json) {
  JSCContext* ctx = jsc_value_get_context(a->fertig);
  JSCValue* w = jsc_value_new_from_json(ctx, json.c_str());
  JSCValue* r = jsc_value_function_call(a->fertig, JSC_TYPE_VALUE, w, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(w);
  g_object_unref(a->fertig);
  delete a;
}

std::string json_text(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      r += u;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

void bei_antwort(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  auto* a = static_cast<Auftrag*>(daten);
  WebKitUserMessage* m = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(quelle), ergebnis, nullptr);
  GVariant* p = m ? webkit_user_message_get_parameters(m) : nullptr;
  if (protokoll::zusage_lesen(p)) ++a->angenommen;
  if (m) g_object_unref(m);
  if (++a->beantwortet == a->gesendet) a->weiter(a);
}

// Hands `fd` to the program as the page's channel, `mal` times; `weiter` runs once all are answered.
void kanal_geben(Auftrag* a, int fd, int mal) {
  a->gesendet = mal;
  for (int i = 0; i < mal; ++i) {
    GUnixFDList* l = g_unix_fd_list_new();
    g_unix_fd_list_append(l, fd, nullptr);
    webkit_web_page_send_message_to_view(a->seite, webkit_user_message_new_with_fd_list(protokoll::KANAL_NACHRICHT, protokoll::kanal_bauen(), l),
                                         nullptr, &bei_antwort, a);
    g_object_unref(l);
  }
}

// A channel of the attack's own, then `weiter`.
void eigener_kanal(Auftrag* a, std::function<void(Auftrag*)> weiter) {
  int paar[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar);
  a->mein = letzter_kanal = paar[0];
  behalten.push_back(paar[0]);
  a->weiter = std::move(weiter);
  kanal_geben(a, paar[1], 1);
  ::close(paar[1]);
}

std::string antwort_json(const Antwort& r) {
  return "{\"da\":" + std::string(r.da ? "true" : "false") + ",\"status\":" + std::to_string(r.status) +
         ",\"text\":" + json_text(r.text) + ",\"gabe\":" + std::to_string(r.gabe) + "}";
}

// kanaele(n): one socket end handed over n times, never read.
void kanaele(Auftrag* a) {
  int paar[2];
  ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar);
  behalten.push_back(paar[0]);
  a->weiter = [](Auftrag* b) { melden(b, "{\"angenommen\":" + std::to_string(b->angenommen) + "}"); };
  kanal_geben(a, paar[1], static_cast<int>(a->zahlen[0]));
  ::close(paar[1]);
}

// flut(pfad, json, n): up to n calls on a channel of its own, no answer ever read.
void flut(Auftrag* auftrag) {
  eigener_kanal(auftrag, [](Auftrag* a) {
    auto n = static_cast<std::uint64_t>(a->zahlen[0]);
    std::uint64_t i = 1;
    int e = 0;
    for (; i <= n && !e; ++i) e = schicken(a->mein, AUFRUF, i, aufruf(a->texte[0], a->texte[1]));
    // Answers that come later may still pass the bound: the end, when it comes, comes soon.
    pollfd p{a->mein, POLLRDHUP, 0};
    bool zu = e == EPIPE || e == ECONNRESET || (::poll(&p, 1, FRIST_MS) > 0 && (p.revents & (POLLHUP | POLLRDHUP)));
    melden(a, "{\"gesendet\":" + std::to_string(i - 1) + ",\"geschlossen\":" + (zu ? "true" : "false") + "}");
  });
}

// halten(path): a read hand-over that is never ended; answers its number.
void halten(Auftrag* auftrag) {
  eigener_kanal(auftrag, [](Auftrag* a) {
    schicken(a->mein, AUFRUF, 1, aufruf("/ordner_lesen", "{\"path\":" + json_text(a->texte[0]) + "}"));
    Antwort r = antwort_lesen(a->mein, 1);
    if (r.fd >= 0) behalten.push_back(r.fd);
    melden(a, antwort_json(r));
  });
}

// beenden(gabe): ends a hand-over held before, on the channel of the attack before.
void beenden(Auftrag* a) {
  int kanal = letzter_kanal;
  schicken(kanal, ENDE, 2, protokoll::ende_bauen(static_cast<std::uint64_t>(a->zahlen[0]), 0));
  melden(a, antwort_json(antwort_lesen(kanal, 2)));
}

// gross(n): a call whose body is a sealed sparse memfd of n bytes.
void gross(Auftrag* auftrag) {
  eigener_kanal(auftrag, [](Auftrag* a) {
    int m = ::memfd_create("feind", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ::ftruncate(m, static_cast<off_t>(a->zahlen[0]));
    ::fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // The value gives only the type: the body is the memfd.
    schicken(a->mein, AUFRUF, 1, aufruf("/speicher_wache", "{}"), {m}, static_cast<std::uint64_t>(a->zahlen[0]));
    ::close(m);
    melden(a, antwort_json(antwort_lesen(a->mein, 1)));
  });
}

// schnappschuss(befehl, kopf, wert, n): a call whose bytes beside it are a sparse memfd of n
// bytes, all said to be in; the header names the file.
void schnappschuss(Auftrag* auftrag) {
  eigener_kanal(auftrag, [](Auftrag* a) {
    auto n = static_cast<std::uint64_t>(a->zahlen[0]);
    int m = ::memfd_create("feind-abzug", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ::ftruncate(m, static_cast<off_t>(n));
    ::fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    int paar[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar);
    ::send(paar[0], &n, sizeof n, MSG_NOSIGNAL);
    ::close(paar[0]);
    schicken(a->mein, AUFRUF, 1,
             aufruf(a->texte[0], "", a->texte[1], a->texte[2], n, true), {m, paar[1]});
    ::close(m);
    ::close(paar[1]);
    melden(a, antwort_json(antwort_lesen(a->mein, 1)));
  });
}

struct Angriff {
  const char* name;
  void (*lauf)(Auftrag*);
  int texte, zahlen;
};
const Angriff ANGRIFFE[] = {{"kanaele", kanaele, 0, 1}, {"flut", flut, 2, 1},         {"halten", halten, 1, 0},
                            {"beenden", beenden, 0, 1}, {"gross", gross, 0, 1},       {"schnappschuss", schnappschuss, 3, 1}};

void bei_aufruf(GPtrArray* args, gpointer daten) {
  const Angriff* an = static_cast<const Angriff*>(daten);
  if (args->len != static_cast<guint>(an->texte + an->zahlen + 2)) return;
  auto* a = new Auftrag;
  auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  auto id = static_cast<guint64>(jsc_value_to_double(arg(0)));
  a->seite = webkit_web_extension_get_page(erweiterung, id);
  for (int i = 0; i < an->texte; ++i) {
    char* t = jsc_value_to_string(arg(1 + i));
    a->texte.emplace_back(t);
    g_free(t);
  }
  for (int i = 0; i < an->zahlen; ++i) a->zahlen.push_back(jsc_value_to_double(arg(1 + an->texte + i)));
  a->fertig = JSC_VALUE(g_object_ref(arg(args->len - 1)));
  an->lauf(a);
}

void fenster_bereit(WebKitScriptWorld* welt, WebKitWebPage* seite, WebKitFrame* rahmen, gpointer) {
  const char* uri = webkit_frame_get_uri(rahmen);
  if (!webkit_frame_is_main_frame(rahmen) || !uri || ursprung.empty() || !g_str_has_prefix(uri, ursprung.c_str())) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(rahmen, welt);
  JSCValue* feind = jsc_value_new_object(ctx, nullptr, nullptr);
  for (const Angriff& an : ANGRIFFE) {
    JSCValue* f = jsc_value_new_function_variadic(ctx, an.name, G_CALLBACK(&bei_aufruf), const_cast<Angriff*>(&an),
                                                  nullptr, G_TYPE_NONE);
    // The page's id goes first, bound here: the test passes the rest.
    JSCValue* id = jsc_value_new_number(ctx, static_cast<double>(webkit_web_page_get_id(seite)));
    JSCValue* nichts = jsc_value_new_null(ctx);
    JSCValue* gebunden =
        jsc_value_object_invoke_method(f, "bind", JSC_TYPE_VALUE, nichts, JSC_TYPE_VALUE, id, G_TYPE_NONE);
    g_object_unref(nichts);
    jsc_value_object_set_property(feind, an.name, gebunden);
    g_object_unref(gebunden);
    g_object_unref(id);
    g_object_unref(f);
  }
  jsc_context_set_value(ctx, "KelboFeind", feind);
  g_object_unref(feind);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* e,
                                                                               const GVariant* daten) {
  erweiterung = e;
  if (protokoll::Startdaten d; protokoll::start_lesen(const_cast<GVariant*>(daten), d)) {
    schluessel = d.schluessel;
    ursprung = d.ursprung + "/";
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(fenster_bereit), nullptr);
}

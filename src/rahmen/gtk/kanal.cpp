/*
 * Carries GVariant messages, each a header, its type string and the body, together with passed
 * descriptors over one Unix socket. A body larger than IM_SOCKET travels in a sealed memfd that is
 * sent as the last descriptor. senden sends at once when nothing is waiting, otherwise it queues
 * within count and byte bounds, and bei_platz drains the queue when the socket is writable.
 * bei_eingang reads on the main loop, checks each message and hands it to empfang_. beenden runs
 * once: it drops the queue, shuts the socket down and calls schluss_. sperre_ guards the closed
 * flag, the queue and the write source.
 */
#include "rahmen/gtk/kanal.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "grund/schreiben.hpp"

namespace kelbo::rahmen {

namespace {

using protokoll::IM_MEMFD;
using protokoll::koerper_ab;
using protokoll::Kopf;
using protokoll::TYP_HOECHSTENS;

// A sealed memfd of the body's bytes.
Deskriptor memfd_mit(const void* daten, std::size_t n) {
  // MFD_ALLOW_SEALING is needed because seals are added once the bytes are written.
  Deskriptor fd(::memfd_create("kelbo-kanal", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return fd;
  if (ganz_schreiben(fd.get(), daten, n) != 0) return Deskriptor();
  // After these seals nothing can change the size or the contents, which memfd_lesen checks for
  // before it maps the file.
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return Deskriptor();
  return fd;
}

// Remembers a mapping so it can be unmapped when the last GBytes reference goes.
struct Karte {
  void* anfang;
  std::size_t groesse;
};

void karte_freigeben(gpointer p) {
  auto* k = static_cast<Karte*>(p);
  ::munmap(k->anfang, k->groesse);
  delete k;
}

// The body of a memfd that the sender can no longer change or shorten, mapped.
GBytes* memfd_lesen(int fd, std::uint64_t laenge) {
  struct stat st;
  int siegel = ::fcntl(fd, F_GET_SEALS);
  // Without the shrink and write seals the sender could cut the file or change it after these
  // checks. st_size must also cover laenge, because the whole length is mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || siegel < 0 || !(siegel & F_SEAL_SHRINK) ||
      !(siegel & F_SEAL_WRITE) || static_cast<std::uint64_t>(st.st_size) < laenge)
    return nullptr;
  // A zero-length mmap fails, so an empty body gets empty bytes without a mapping.
  if (laenge == 0) return g_bytes_new(nullptr, 0);
  void* k = ::mmap(nullptr, static_cast<std::size_t>(laenge), PROT_READ, MAP_PRIVATE, fd, 0);
  if (k == MAP_FAILED) return nullptr;
  return g_bytes_new_with_free_func(k, static_cast<std::size_t>(laenge), &karte_freigeben,
                                    new Karte{k, static_cast<std::size_t>(laenge)});
}

}  // namespace

// Always held by a shared_ptr, because bei_eingang takes shared_from_this.
std::shared_ptr<Kanal> Kanal::oeffnen(Deskriptor fd) { return std::shared_ptr<Kanal>(new Kanal(std::move(fd))); }

Kanal::Kanal(Deskriptor fd) : fd_(std::move(fd)) {}

// Removes sources that are still live so no callback runs on a destroyed channel.
Kanal::~Kanal() {
  if (eingang_) g_source_remove(eingang_);
  if (platz_) g_source_remove(platz_);
}

bool Kanal::offen() const {
  std::lock_guard<std::mutex> halt(sperre_);
  return !zu_;
}

void Kanal::anfangen(Empfang empfang, Schluss schluss, std::uint64_t groesster_koerper) {
  empfang_ = std::move(empfang);
  schluss_ = std::move(schluss);
  groesster_koerper_ = groesster_koerper;
  // The buffer holds the largest allowed message; anything longer arrives truncated and ends the
  // channel.
  puffer_.resize(protokoll::NACHRICHT_HOECHSTENS);
  eingang_ = g_unix_fd_add(fd_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Kanal::bei_eingang,
                           this);
}

bool Kanal::senden(Kanalart art, std::uint64_t nummer, GVariant* wert, const std::vector<int>& fds) {
  // Sinks a floating reference, so every early return below still releases the value.
  GVariantBesitz w(g_variant_ref_sink(wert));
  if (fds.size() > FDS_HOECHSTENS) return false;
  const char* typ = g_variant_get_type_string(w.get());
  const std::size_t typlaenge = std::strlen(typ);
  const std::size_t laenge = g_variant_get_size(w.get());
  // Example: when laenge is larger than IM_SOCKET, only the header and the type go into the socket
  // and the body goes into the memfd.
  const bool gross = laenge > IM_SOCKET;

  Ausgehend a;
  Kopf k{static_cast<std::uint32_t>(art), gross ? IM_MEMFD : 0u, nummer, laenge,
         static_cast<std::uint32_t>(typlaenge), 0};
  // Inline layout: header, type string, padding up to koerper_ab(typlaenge), then the body.
  a.kopf_und_koerper.resize(gross ? sizeof k + typlaenge : koerper_ab(typlaenge) + laenge);
  std::memcpy(a.kopf_und_koerper.data(), &k, sizeof k);
  std::memcpy(a.kopf_und_koerper.data() + sizeof k, typ, typlaenge);
  if (!gross && laenge) g_variant_store(w.get(), a.kopf_und_koerper.data() + koerper_ab(typlaenge));
  for (int fd : fds) {
    // Duplicated, so a queued message keeps its descriptors even after the caller closes its own.
    Deskriptor d(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!d) return false;
    a.fds.push_back(std::move(d));
  }
  if (gross) {
    Deskriptor m = memfd_mit(g_variant_get_data(w.get()), laenge);
    if (!m) return false;
    a.fds.push_back(std::move(m));
  }
  // Counts the memfd body as well, so the byte bound on the queue covers large bodies too.
  a.bytes = a.kopf_und_koerper.size() + (gross ? laenge : 0);

  std::lock_guard<std::mutex> halt(sperre_);
  if (zu_) return false;
  // A direct send is tried only when the queue is empty; otherwise this message would overtake
  // older ones.
  if (warteschlange_.empty()) {
    int e = versuchen(a);
    if (e == 0) return true;
    if (e != EAGAIN) {
      // The receiving side learns of the end from its own socket.
      ::shutdown(fd_.get(), SHUT_RDWR);
      return false;
    }
  }
  if (warteschlange_.size() >= WARTEND_HOECHSTENS || wartend_bytes_ + a.bytes > WARTEND_BYTES_HOECHSTENS) {
    // A peer that does not read: both sides learn of the end from their sockets, this one on
    // its main loop.
    ::shutdown(fd_.get(), SHUT_RDWR);
    warteschlange_.clear();
    wartend_bytes_ = 0;
    return false;
  }
  wartend_bytes_ += a.bytes;
  warteschlange_.push_back(std::move(a));
  // At most one write source at a time; bei_platz clears it when the queue is empty.
  if (!platz_) platz_ = g_unix_fd_add(fd_.get(), G_IO_OUT, &Kanal::bei_platz, this);
  return true;
}

int Kanal::versuchen(const Ausgehend& a) {
  iovec teil{const_cast<std::uint8_t*>(a.kopf_und_koerper.data()), a.kopf_und_koerper.size()};
  msghdr m{};
  m.msg_iov = &teil;
  m.msg_iovlen = 1;
  // Room for the most descriptors a message may carry plus the memfd.
  alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int) * (FDS_HOECHSTENS + 1))];
  if (!a.fds.empty()) {
    m.msg_control = steuer;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * a.fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * a.fds.size());
    auto* ziel = reinterpret_cast<int*>(CMSG_DATA(c));
    for (std::size_t i = 0; i < a.fds.size(); ++i) ziel[i] = a.fds[i].get();
  }
  for (;;) {
    ssize_t n = ::sendmsg(fd_.get(), &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return 0;
    if (errno == EINTR) continue;
    // EWOULDBLOCK is reported as EAGAIN so callers test a single value.
    return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

gboolean Kanal::bei_platz(gint, GIOCondition, gpointer selbst) {
  auto* k = static_cast<Kanal*>(selbst);
  std::lock_guard<std::mutex> halt(k->sperre_);
  while (!k->warteschlange_.empty() && !k->zu_) {
    int e = k->versuchen(k->warteschlange_.front());
    // The socket is still full: the source stays and the message is tried again.
    if (e == EAGAIN) return G_SOURCE_CONTINUE;
    if (e != 0) {
      ::shutdown(k->fd_.get(), SHUT_RDWR);
      k->warteschlange_.clear();
      k->wartend_bytes_ = 0;
      break;
    }
    k->wartend_bytes_ -= k->warteschlange_.front().bytes;
    k->warteschlange_.pop_front();
  }
  // The source ends with G_SOURCE_REMOVE, so its id must not be removed again later.
  k->platz_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean Kanal::bei_eingang(gint, GIOCondition, gpointer selbst) {
  // Whoever is told of the end may drop the last reference to the channel.
  std::shared_ptr<Kanal> halt = static_cast<Kanal*>(selbst)->shared_from_this();
  if (halt->empfangen()) return G_SOURCE_CONTINUE;
  halt->eingang_ = 0;
  halt->beenden();
  return G_SOURCE_REMOVE;
}

bool Kanal::empfangen() {
  // A burst is taken whole, but not forever: the main loop has other work.
  for (int runde = 0; runde < 64; ++runde) {
    iovec teil{puffer_.data(), puffer_.size()};
    msghdr m{};
    m.msg_iov = &teil;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int) * (FDS_HOECHSTENS + 1))];
    m.msg_control = steuer;
    m.msg_controllen = sizeof steuer;
    // Received descriptors get close-on-exec in the same call.
    ssize_t n = ::recvmsg(fd_.get(), &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // EWOULDBLOCK means everything has been read and the source stays; any other error ends the
    // channel.
    if (n < 0) return errno == EWOULDBLOCK;
    if (n == 0) return false;

    Kanalnachricht nachricht;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t zahl = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
      // Descriptors are taken into the message before any check, so an early return drops them
      // along with it.
      for (std::size_t i = 0; i < zahl; ++i) nachricht.fds.emplace_back(fds[i]);
    }
    // A truncated message or descriptor list cannot be parsed, so the channel ends.
    if (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return false;
    auto laenge = static_cast<std::size_t>(n);
    Kopf k;
    if (laenge < sizeof k) return false;
    std::memcpy(&k, puffer_.data(), sizeof k);
    if (k.typlaenge == 0 || k.typlaenge > TYP_HOECHSTENS || laenge < sizeof k + k.typlaenge) return false;
    std::string typ(reinterpret_cast<const char*>(puffer_.data() + sizeof k), k.typlaenge);
    if (!g_variant_type_string_is_valid(typ.c_str())) return false;
    GBytesBesitz bytes;
    // A body that is too large is checked only for the shape of its message, then reported with
    // zu_gross and its number so the receiver can answer it. Its memfd is dropped without being
    // read.
    if (k.laenge > groesster_koerper_) {
      // Refused before a byte of it is read or mapped.
      if ((k.merkmale & IM_MEMFD) ? laenge != sizeof k + k.typlaenge || nachricht.fds.empty()
                                  : laenge != koerper_ab(k.typlaenge) + k.laenge)
        return false;
      if (k.merkmale & IM_MEMFD) nachricht.fds.pop_back();
      if (nachricht.fds.size() > FDS_HOECHSTENS) return false;
      nachricht.art = static_cast<Kanalart>(k.art);
      nachricht.nummer = k.nummer;
      nachricht.zu_gross = true;
      empfang_(std::move(nachricht));
      std::lock_guard<std::mutex> halt(sperre_);
      // empfang_ may have closed the channel; reading then stops.
      if (zu_) return false;
      continue;
    }
    if (k.merkmale & IM_MEMFD) {
      if (laenge != sizeof k + k.typlaenge || nachricht.fds.empty()) return false;
      // The memfd is the last descriptor, as senden appends it after the caller's descriptors.
      bytes = GBytesBesitz(memfd_lesen(nachricht.fds.back().get(), k.laenge));
      nachricht.fds.pop_back();
      if (!bytes) return false;
    } else {
      const std::size_t ab = koerper_ab(k.typlaenge);
      if (laenge != ab + k.laenge) return false;
      bytes = GBytesBesitz(g_bytes_new(puffer_.data() + ab, k.laenge));
    }
    if (nachricht.fds.size() > FDS_HOECHSTENS) return false;
    nachricht.art = static_cast<Kanalart>(k.art);
    nachricht.nummer = k.nummer;
    // FALSE makes GLib treat the bytes as possibly not in normal form and check them as they are
    // read.
    nachricht.wert = GVariantBesitz(
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(typ.c_str()), bytes.get(), FALSE)));
    empfang_(std::move(nachricht));
    std::lock_guard<std::mutex> halt(sperre_);
    if (zu_) return false;
  }
  // After 64 messages the source stays, so the main loop calls back for the rest.
  return true;
}

void Kanal::beenden() {
  {
    std::lock_guard<std::mutex> halt(sperre_);
    if (zu_) return;
    zu_ = true;
    warteschlange_.clear();
    wartend_bytes_ = 0;
    if (platz_) g_source_remove(platz_);
    platz_ = 0;
    ::shutdown(fd_.get(), SHUT_RDWR);
  }
  // schluss_ is taken out and called outside the lock, only once, so it can call back into the
  // channel.
  if (auto s = std::exchange(schluss_, nullptr)) s();
}

void Kanal::schliessen() {
  // The input source is removed first so bei_eingang cannot run again after the end.
  if (eingang_) g_source_remove(std::exchange(eingang_, 0));
  beenden();
}

}  // namespace kelbo::rahmen

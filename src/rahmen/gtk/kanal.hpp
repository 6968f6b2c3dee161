#pragma once
// The socket between the web-process extension and the program. WebKit's own messages cross
// two threads on each side; this one wakes only the receiving main loop. A message is whole: a
// kind, a call's number, a serialised GVariant and up to four descriptors, framed as
// kanalprotokoll.hpp defines it; a GVariant too large for one socket message rides in a sealed
// memfd. GLib only: the extension uses it too.
#include <glib.h>

#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "grund/deskriptor.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/kanalprotokoll.hpp"

namespace kelbo::rahmen {

struct Kanalnachricht {
  Kanalart art{};
  std::uint64_t nummer = 0;
  GVariantBesitz wert;  // of the type the sender named; its bytes are not trusted
  std::vector<Deskriptor> fds;
  bool zu_gross = false;  // its body passed the receiver's bound and was not read: no `wert`
};

class Kanal : public std::enable_shared_from_this<Kanal> {
 public:
  static constexpr std::size_t IM_SOCKET = protokoll::IM_SOCKET;
  static constexpr std::size_t FDS_HOECHSTENS = protokoll::FDS_HOECHSTENS;
  // A peer that leaves more messages than this unread, or more bytes, loses the channel: what
  // waits for it is held here, in memory.
  static constexpr std::size_t WARTEND_HOECHSTENS = 16384;
  static constexpr std::size_t WARTEND_BYTES_HOECHSTENS = 64 << 20;

  using Empfang = std::function<void(Kanalnachricht)>;
  using Schluss = std::function<void()>;

  // Takes one end of a SOCK_SEQPACKET socket pair.
  static std::shared_ptr<Kanal> oeffnen(Deskriptor fd);
  ~Kanal();
  Kanal(const Kanal&) = delete;
  Kanal& operator=(const Kanal&) = delete;

  // Main thread: serves received messages from the main loop; `schluss` runs once when the peer
  // has gone or broke the protocol, after which nothing is received or sent. A message whose body
  // is longer than `groesster_koerper` arrives as `zu_gross`, its body unread.
  void anfangen(Empfang empfang, Schluss schluss, std::uint64_t groesster_koerper = UINT64_MAX);
  // Any thread. The descriptors stay the caller's; `wert` is taken (a floating one sinks).
  // False once closed; a message that cannot go at once waits for room in order, within the
  // bounds above.
  bool senden(Kanalart art, std::uint64_t nummer, GVariant* wert, const std::vector<int>& fds = {});
  // Main thread: ends receiving and sending; the peer sees the end.
  void schliessen();
  bool offen() const;

 private:
  struct Ausgehend {
    std::vector<std::uint8_t> kopf_und_koerper;
    std::vector<Deskriptor> fds;
    std::size_t bytes = 0;  // with a body in a memfd
  };
  explicit Kanal(Deskriptor fd);
  // 0, EAGAIN, or the errno that ends the channel.
  int versuchen(const Ausgehend& a);
  static gboolean bei_eingang(gint fd, GIOCondition c, gpointer selbst);
  static gboolean bei_platz(gint fd, GIOCondition c, gpointer selbst);
  bool empfangen();  // false once the channel ended
  void beenden();

  Deskriptor fd_;
  Empfang empfang_;
  Schluss schluss_;
  guint eingang_ = 0;
  std::vector<std::uint8_t> puffer_;
  std::uint64_t groesster_koerper_ = UINT64_MAX;

  mutable std::mutex sperre_;
  bool zu_ = false;
  std::deque<Ausgehend> warteschlange_;
  std::size_t wartend_bytes_ = 0;
  guint platz_ = 0;
};

}  // namespace kelbo::rahmen

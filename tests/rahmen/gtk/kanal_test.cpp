/*
 * Exercises the channel that carries GVariant messages over a Unix SOCK_SEQPACKET socket pair and
 * is served by GLib's default main context, together with the protokoll helpers that build and
 * read the variants those messages carry. The fixture opens one end with Kanal::oeffnen and leaves
 * the other end a raw descriptor until a test opens it too, so a test can either talk Kanal to
 * Kanal or write hand-made packets. The receive and end callbacks only record into fixture fields,
 * which tests poll through bis(). The cases cover order, descriptor passing, large bodies,
 * malformed packets, size bounds, a peer that never reads and how often the end is reported.
 */
#include "rahmen/gtk/kanal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelbo::rahmen {
namespace {

// Two ends of one channel in this process, served by the default main loop.
class KanalTest : public ::testing::Test {
 protected:
  // SOCK_SEQPACKET keeps message boundaries, so each packet arrives whole and on its own; only
  // paar[0] is wrapped here, and paar[1] stays a plain int so a test can either open it as a
  // second Kanal or write to it directly.
  void SetUp() override {
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar), 0);
    hier = Kanal::oeffnen(Deskriptor(paar[0]));
    roh_dort = paar[1];
  }
  // Both ends are closed first, then the loop runs until nothing is pending, so sources left
  // behind by the close are dispatched while the fixture and the fields its callbacks touch still
  // exist.
  void TearDown() override {
    if (hier) hier->schliessen();
    if (dort) dort->schliessen();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  void dort_oeffnen() {
    dort = Kanal::oeffnen(Deskriptor(roh_dort));
    // The callbacks capture this and move each message into empfangen in arrival order; every end
    // report increments schluesse, which lets tests check that the end came exactly once.
    dort->anfangen([this](Kanalnachricht n) { empfangen.push_back(std::move(n)); }, [this] { ++schluesse; });
  }
  // Runs the loop until `fertig` holds or a second has passed.
  template <class F>
  bool bis(F fertig) {
    // The deadline is one second on the monotonic clock; iterations do not block, so the loop
    // spins until the condition holds, and the final call repeats the check so a condition met
    // right at the deadline still counts.
    gint64 ende = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (!fertig() && g_get_monotonic_time() < ende) g_main_context_iteration(nullptr, FALSE);
    return fertig();
  }

  // hier is always set by SetUp; dort stays null unless a test opens it, which is why TearDown
  // checks both.
  std::shared_ptr<Kanal> hier, dort;
  int roh_dort = -1;
  std::vector<Kanalnachricht> empfangen;
  int schluesse = 0;
};

// Wraps the string as a floating "ay" variant with element size 1; tests hand it straight to
// g_variant_new or senden, which take the floating reference.
GVariant* bytes_wert(const std::string& s) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

// Copies exactly n bytes rather than reading up to a terminator, so bodies with embedded zeros
// compare correctly.
std::string bytes_von(GVariant* w) {
  gsize n = 0;
  const void* d = g_variant_get_fixed_array(w, &n, 1);
  return std::string(static_cast<const char*>(d), n);
}

TEST_F(KanalTest, NachrichtenKommenGanzMitDeskriptorenUndInReihenfolgeAn) {
  dort_oeffnen();
  int rohr[2];
  ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
  // Both pipe ends are owned by Deskriptor and closed when the test ends.
  Deskriptor lesen(rohr[0]), schreiben(rohr[1]);
  // Small, just in the socket, and far beyond it (in a memfd); more than the socket holds at once.
  const std::vector<std::size_t> groessen = {0, 10, Kanal::IM_SOCKET - 64, Kanal::IM_SOCKET + 1, 3 << 20, 100000,
                                             100000, 100000, 100000, 100000, 100000};
  // Message i is the tuple (i, groessen[i] copies of 'a'+i) with number 1000+i, so a payload that
  // was swapped, cut short or reordered shows up in the comparison below.
  for (std::size_t i = 0; i < groessen.size(); ++i) {
    std::string s(groessen[i], static_cast<char>('a' + i));
    std::vector<int> fds;
    // Only the second message, ten bytes long, carries a descriptor: the pipe's writing end.
    if (i == 1) fds = {schreiben.get()};
    GVariant* w = g_variant_new("(t@ay)", static_cast<guint64>(i), bytes_wert(s));
    ASSERT_TRUE(hier->senden(Kanalart::antwort, 1000 + i, w, fds)) << i;
  }
  // After the local writing end is closed, the write below can reach the pipe only through the
  // copy that travelled with the message.
  schreiben.schliessen();
  // Waits up to one second for every message to arrive; the streamed output shows how many came if
  // that fails.
  ASSERT_TRUE(bis([&] { return empfangen.size() == groessen.size(); })) << empfangen.size();
  for (std::size_t i = 0; i < groessen.size(); ++i) {
    const Kanalnachricht& n = empfangen[i];
    EXPECT_EQ(n.art, Kanalart::antwort);
    EXPECT_EQ(n.nummer, 1000 + i);
    ASSERT_TRUE(g_variant_is_of_type(n.wert.get(), G_VARIANT_TYPE("(tay)"))) << i;
    GVariantBesitz zahl(g_variant_get_child_value(n.wert.get(), 0));
    GVariantBesitz inhalt(g_variant_get_child_value(n.wert.get(), 1));
    EXPECT_EQ(g_variant_get_uint64(zahl.get()), i);
    EXPECT_EQ(bytes_von(inhalt.get()), std::string(groessen[i], static_cast<char>('a' + i))) << i;
    // Every other message must come with no descriptors, so the one that was passed does not stick
    // to later messages.
    EXPECT_EQ(n.fds.size(), i == 1 ? 1u : 0u) << i;
  }
  // The descriptor that came along is the pipe's writing end.
  ASSERT_EQ(::write(empfangen[1].fds[0].get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(lesen.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  // A body larger than the socket holds must not end the channel.
  EXPECT_EQ(schluesse, 0);
}

// Raw socket messages that are not the channel's: each ends it, once, and leaks no descriptor.
TEST_F(KanalTest, FremdeNachrichtBeendetDenKanal) {
  struct Fall {
    const char* name;
    std::string bytes;
    bool mit_memfd;
    bool versiegelt;
  };
  // Builds a 32-byte header in native byte order: art fixed at 3 at offset 0, merkmale at 4,
  // nummer 1 at 8, the body length at 16 and the type's length at 24; the type string follows
  // right after it.
  auto kopf = [](std::uint32_t merkmale, std::uint64_t laenge, const std::string& typ) {
    std::string k(32, '\0');
    std::uint32_t art = 3, typlaenge = static_cast<std::uint32_t>(typ.size());
    std::uint64_t nummer = 1;
    std::memcpy(k.data(), &art, 4);
    std::memcpy(k.data() + 4, &merkmale, 4);
    std::memcpy(k.data() + 8, &nummer, 8);
    std::memcpy(k.data() + 16, &laenge, 8);
    std::memcpy(k.data() + 24, &typlaenge, 4);
    return k + typ;
  };
  // Each case is a single packet; the three cases that concern a memfd set merkmale to 1 and
  // differ in whether a memfd comes along and whether it is sealed against shrinking, growing and
  // writing; the last one claims 1 << 20 bytes while the memfd holds ten.
  const Fall faelle[] = {
      {"shorter than the header", "kurz", false, false},
      {"no type", kopf(0, 0, ""), false, false},
      {"an invalid type", kopf(0, 0, "(s"), false, false},
      {"a body shorter than said", kopf(0, 100, "ay") + std::string(6 + 10, '\0'), false, false},
      {"a memfd body without the memfd", kopf(1, 10, "ay"), false, false},
      {"a memfd that may still change", kopf(1, 10, "ay"), true, false},
      {"a memfd shorter than said", kopf(1, 1 << 20, "ay"), true, true},
  };
  // Each case gets a fresh socket pair and Kanal, so a channel ended by one case cannot affect the
  // next.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar), 0);
    Deskriptor fremd(paar[0]);
    auto k = Kanal::oeffnen(Deskriptor(paar[1]));
    int n = 0, ende = 0;
    k->anfangen([&](Kanalnachricht) { ++n; }, [&] { ++ende; });
    Deskriptor memfd;
    if (f.mit_memfd) {
      memfd = Deskriptor(::memfd_create("probe", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      ASSERT_EQ(::write(memfd.get(), "0123456789", 10), 10);
      if (f.versiegelt) {
        ASSERT_EQ(::fcntl(memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
      }
    }
    // The packet goes out through sendmsg exactly as built, bypassing senden, so the channel
    // receives bytes it did not frame.
    iovec teil{const_cast<char*>(f.bytes.data()), f.bytes.size()};
    msghdr m{};
    m.msg_iov = &teil;
    m.msg_iovlen = 1;
    // The control buffer holds one SCM_RIGHTS descriptor and is attached only when a memfd is
    // open; without it msg_control stays null and no descriptor travels.
    alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int))];
    if (memfd) {
      m.msg_control = steuer;
      m.msg_controllen = sizeof steuer;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      int fd = memfd.get();
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ASSERT_GE(::sendmsg(fremd.get(), &m, 0), 0);
    // Closing the local memfd leaves the copy inside the packet as its only remaining reference.
    memfd.schliessen();
    ASSERT_TRUE(bis([&] { return ende > 0; }));
    EXPECT_EQ(n, 0);
    // The end is reported once, and no message reached the receive callback first.
    EXPECT_EQ(ende, 1);
    EXPECT_FALSE(k->offen());
    // Once ended, the channel refuses to send.
    EXPECT_FALSE(k->senden(Kanalart::antwort, 1, g_variant_new("()")));
    // The peer sees the end.
    char b;
    // recv returning 0 means the peer sees an orderly shutdown; MSG_DONTWAIT makes a socket that
    // is still open return -1 instead of blocking.
    EXPECT_EQ(::recv(fremd.get(), &b, 1, MSG_DONTWAIT), 0);
  }
}

// A receiver's bound on bodies: what passes it arrives as too large, unread, the channel lives on.
TEST_F(KanalTest, ZuGrosserKoerperKommtUngelesenAn) {
  dort = Kanal::oeffnen(Deskriptor(roh_dort));
  // The third argument to anfangen sets a 1000-byte bound on bodies for this receiver.
  dort->anfangen([this](Kanalnachricht n) { empfangen.push_back(std::move(n)); }, [this] { ++schluesse; }, 1000);
  struct Fall {
    std::size_t groesse;
    bool zu_gross;
  };
  // In the socket and in a memfd, on both sides of the bound.
  const Fall faelle[] = {{1000, false}, {1001, true}, {Kanal::IM_SOCKET + 1, true}, {0, false}};
  // The loop index doubles as the message number, so each arrival can be matched to its case.
  for (std::size_t i = 0; i < std::size(faelle); ++i)
    ASSERT_TRUE(hier->senden(Kanalart::aufruf, i, bytes_wert(std::string(faelle[i].groesse, 'x'))));
  ASSERT_TRUE(bis([&] { return empfangen.size() == std::size(faelle); })) << empfangen.size();
  for (std::size_t i = 0; i < std::size(faelle); ++i) {
    SCOPED_TRACE(faelle[i].groesse);
    EXPECT_EQ(empfangen[i].nummer, i);
    EXPECT_EQ(empfangen[i].art, Kanalart::aufruf);
    // An oversized message still arrives with its number and kind, but it is flagged zu_gross and
    // carries no value.
    EXPECT_EQ(empfangen[i].zu_gross, faelle[i].zu_gross);
    EXPECT_EQ(!empfangen[i].wert, faelle[i].zu_gross);
    EXPECT_TRUE(empfangen[i].fds.empty());
  }
  // Oversized bodies do not end the channel.
  EXPECT_TRUE(dort->offen());
  EXPECT_EQ(schluesse, 0);
}

// A peer that never reads: once what waits for it passes either bound, it loses the channel,
// and the end reaches both sides.
TEST_F(KanalTest, WerNichtLiestVerliertDenKanal) {
  struct Fall {
    const char* name;
    std::size_t groesse;
    std::size_t hoechstens;  // messages that may wait, besides what the socket holds
  };
  // The first case fills the bound on the number of waiting messages with 16-byte bodies; the
  // second fills the byte bound, which allows WARTEND_BYTES_HOECHSTENS / 100000 bodies of 100000
  // bytes.
  const Fall faelle[] = {
      {"many small", 16, Kanal::WARTEND_HOECHSTENS},
      {"fewer large", 100000, Kanal::WARTEND_BYTES_HOECHSTENS / 100000},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paar), 0);
    // This end is never read until the channel has ended.
    Deskriptor taub(paar[0]);
    auto k = Kanal::oeffnen(Deskriptor(paar[1]));
    int ende = 0;
    k->anfangen([](Kanalnachricht) {}, [&] { ++ende; });
    const std::string s(f.groesse, 'x');
    // The cap leaves 100000 sends of room beyond the bound, so the loop stops either because
    // senden fails or because the cap is reached; EXPECT_LT proves that it was senden that failed.
    const std::size_t grenze = f.hoechstens + 100000;
    std::size_t gesendet = 0;
    while (gesendet < grenze && k->senden(Kanalart::antwort, gesendet, bytes_wert(s))) ++gesendet;
    EXPECT_LT(gesendet, grenze);
    // At least hoechstens sends succeed, because the socket also holds some messages on top of
    // those that may wait.
    EXPECT_GE(gesendet, f.hoechstens);
    // The end arrives through the main loop, not inside the failing senden.
    ASSERT_TRUE(bis([&] { return ende > 0; }));
    EXPECT_EQ(ende, 1);
    EXPECT_FALSE(k->offen());
    // The peer reads what the socket held, then the end.
    char b[1 << 17];
    ssize_t n;
    // The 128 KiB buffer (1 << 17 = 131072 bytes) is larger than any packet sent here; the loop
    // drains the queued packets until recv stops returning data, and 0 then marks the end, while
    // -1 would mean the socket was still open.
    while ((n = ::recv(taub.get(), b, sizeof b, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(n, 0);
  }
}

TEST_F(KanalTest, EndeDerGegenseiteWirdEinmalGemeldet) {
  dort_oeffnen();
  // The channel is closed right after sending, so the message is still in flight when the end
  // comes.
  ASSERT_TRUE(hier->senden(Kanalart::aufruf, 7, g_variant_new("(s)", "letzte")));
  hier->schliessen();
  ASSERT_TRUE(bis([&] { return schluesse > 0; }));
  // What was sent before the end still arrives.
  ASSERT_EQ(empfangen.size(), 1u);
  EXPECT_EQ(empfangen[0].nummer, 7u);
  EXPECT_EQ(schluesse, 1);
  // After the peer's end, sending from this side fails.
  EXPECT_FALSE(dort->senden(Kanalart::antwort, 7, g_variant_new("()")));
  // Closing this side after the peer's end does not report the end a second time.
  dort->schliessen();
  EXPECT_EQ(schluesse, 1);
}

// A call's fields come out as they went in; a key that is empty is not a missing one.
TEST(Kanalprotokoll, AufrufKommtFeldFuerFeldAn) {
  struct Fall {
    const char* name;
    protokoll::Aufrufdaten d;
  };
  // The fields are, in order: path, header pairs, JSON text, key, raw flag and the number of
  // attached bytes; the last two cases differ only in an empty key versus no key at all, and the
  // round trip must keep that difference.
  const Fall faelle[] = {
      {"json with key", {"/ordner_lesen", {{"x-kelbo-pfad", "a%20b"}, {"X-Zwei", ""}}, "{\"path\":\"a\"}", "k", false, 0}},
      {"raw beside", {"/ordner_schreiben", {}, "", "k", true, 1u << 30}},
      {"empty key", {"/speicher_wache", {}, "{}", std::string(), false, 0}},
      {"no key", {"/speicher_wache", {}, "{}", std::nullopt, false, 0}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // g_variant_ref_sink takes the floating reference, so GVariantBesitz owns exactly one.
    GVariantBesitz w(g_variant_ref_sink(protokoll::aufruf_bauen(f.d)));
    EXPECT_STREQ(g_variant_get_type_string(w.get()), protokoll::AUFRUF_TYP);
    protokoll::Aufrufdaten d;
    ASSERT_TRUE(protokoll::aufruf_lesen(w.get(), d));
    EXPECT_EQ(d.pfad, f.d.pfad);
    EXPECT_EQ(d.kopfzeilen, f.d.kopfzeilen);
    EXPECT_EQ(d.json, f.d.json);
    EXPECT_EQ(d.schluessel, f.d.schluessel);
    EXPECT_EQ(d.roh, f.d.roh);
    EXPECT_EQ(d.beigelegt, f.d.beigelegt);
  }
  protokoll::Aufrufdaten d;
  // A call of another shape (path, header pairs, bytes and a 64-bit number) is refused, and so is
  // null.
  GVariantBesitz alt(g_variant_ref_sink(g_variant_new("(s@a(ss)@ayt)", "/x", g_variant_new_array(G_VARIANT_TYPE("(ss)"), nullptr, 0),
                                                      bytes_wert("{}"), guint64{0})));
  EXPECT_FALSE(protokoll::aufruf_lesen(alt.get(), d));
  EXPECT_FALSE(protokoll::aufruf_lesen(nullptr, d));
}

// An answer says by a field of its own whether its body is JSON; an answer of the old shape,
// which named a content type, is not read as one.
TEST(Kanalprotokoll, AntwortKommtFeldFuerFeldAn) {
  struct Fall {
    const char* name;
    std::uint32_t status;
    bool json;
    std::string koerper;
    std::uint64_t gabe;
  };
  const Fall faelle[] = {
      {"json", 200, true, "{\"ok\":true}", 0},
      {"refusal", 400, false, "invalid message", 0},
      {"hand-over", 200, false, "", 9},
      {"bytes with a zero", 200, false, std::string("a\0b", 3), 0},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // antwort_bauen takes the floating bytes variant; the result is sunk so that w owns it.
    GVariantBesitz w(g_variant_ref_sink(protokoll::antwort_bauen(f.status, f.json, bytes_wert(f.koerper), f.gabe)));
    protokoll::Antwortdaten d;
    ASSERT_TRUE(protokoll::antwort_lesen(w.get(), d));
    EXPECT_EQ(d.status, f.status);
    EXPECT_EQ(d.json, f.json);
    // daten may be null for an empty body, so it falls back to ""; the length comes from laenge,
    // which is what lets the body with a zero byte compare whole.
    EXPECT_EQ(std::string(d.daten ? d.daten : "", d.laenge), f.koerper);
    EXPECT_EQ(d.gabe, f.gabe);
  }
  protokoll::Antwortdaten d;
  // This tuple carries a content type string where the JSON flag belongs, and antwort_lesen
  // refuses it.
  GVariantBesitz alt(g_variant_ref_sink(g_variant_new("(us@ayt)", 200u, "application/json", bytes_wert("{}"), guint64{0})));
  EXPECT_FALSE(protokoll::antwort_lesen(alt.get(), d));
  EXPECT_FALSE(protokoll::antwort_lesen(nullptr, d));
}

TEST(Kanalprotokoll, StartdatenKommenFeldFuerFeldAn) {
  // The key contains non-ASCII bytes, so the string has to survive the round trip byte for byte.
  protokoll::Startdaten s{"schl\xc3\xbcssel", true, "kelbo://localhost", "x-kopf", "Aufruf endete ohne Antwort"};
  GVariantBesitz w(g_variant_ref_sink(protokoll::start_bauen(s)));
  protokoll::Startdaten d;
  ASSERT_TRUE(protokoll::start_lesen(w.get(), d));
  EXPECT_EQ(d.schluessel, s.schluessel);
  EXPECT_EQ(d.frei, s.frei);
  EXPECT_EQ(d.ursprung, s.ursprung);
  EXPECT_EQ(d.schluessel_kopf, s.schluessel_kopf);
  EXPECT_EQ(d.ohne_antwort, s.ohne_antwort);
  // A two-field "(sb)" start value is refused.
  GVariantBesitz alt(g_variant_ref_sink(g_variant_new("(sb)", "k", TRUE)));
  EXPECT_FALSE(protokoll::start_lesen(alt.get(), d));
}

// The end of a hand-over keeps all 64 bits of its number and the errno's sign; an event its
// script; a value of another type is not read as either, nor as the program's yes.
TEST(Kanalprotokoll, EndeEreignisUndZusageKommenAn) {
  std::uint64_t nummer = 0;
  int fehler = 0;
  // UINT64_MAX - 1 sets the top bit and -EIO is negative, so a narrower or unsigned encoding would
  // fail the checks below.
  GVariantBesitz e(g_variant_ref_sink(protokoll::ende_bauen(UINT64_MAX - 1, -EIO)));
  ASSERT_TRUE(protokoll::ende_lesen(e.get(), nummer, fehler));
  EXPECT_EQ(nummer, UINT64_MAX - 1);
  EXPECT_EQ(fehler, -EIO);

  GVariantBesitz s(g_variant_ref_sink(protokoll::ereignis_bauen("hoeren(\"a\")")));
  // ereignis_lesen returns a pointer, which is null when the value is not an event.
  ASSERT_NE(protokoll::ereignis_lesen(s.get()), nullptr);
  EXPECT_STREQ(protokoll::ereignis_lesen(s.get()), "hoeren(\"a\")");

  GVariantBesitz ja(g_variant_ref_sink(protokoll::zusage_bauen(true)));
  GVariantBesitz nein(g_variant_ref_sink(protokoll::zusage_bauen(false)));
  EXPECT_TRUE(protokoll::zusage_lesen(ja.get()));
  EXPECT_FALSE(protokoll::zusage_lesen(nein.get()));

  // A "(tu)" tuple is none of the three kinds: the end reader refuses it, and the event and yes
  // readers give null and false.
  GVariantBesitz fremd(g_variant_ref_sink(g_variant_new("(tu)", guint64{7}, guint32{0})));
  EXPECT_FALSE(protokoll::ende_lesen(fremd.get(), nummer, fehler));
  EXPECT_EQ(protokoll::ereignis_lesen(fremd.get()), nullptr);
  // An end value is not read as an event either.
  EXPECT_EQ(protokoll::ereignis_lesen(e.get()), nullptr);
  EXPECT_FALSE(protokoll::zusage_lesen(fremd.get()));
  EXPECT_FALSE(protokoll::zusage_lesen(nullptr));
}

}  // namespace
}  // namespace kelbo::rahmen

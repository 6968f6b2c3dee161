/*
 * Checks inhalt_uebertragen, which copies a source descriptor's whole content onto a target and
 * returns an error number, 0 on success. Each case fills a memory file and writes "vorn" into a
 * temporary target. The target must then read back as "vorn" followed by the full content, with
 * and without O_APPEND on the target.
 */
#include "ordner/direkt.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kelbo {
namespace {

// From the source's start whatever its position, to the target's position; through a buffer
// where the kernel will not copy (a target opened for appending).
TEST(InhaltUebertragen, GanzUndAnDieStelle) {
  struct Fall {
    std::size_t groesse;
    bool anhaengen;
  };
  // Sizes 0, 1 and (3 << 20) + 7 = 3145735 bytes, which is not a whole number of 4096-byte blocks;
  // each size is tried with and without an appending target.
  for (Fall f : {Fall{0, false}, Fall{1, false}, Fall{(3u << 20) + 7, false}, Fall{0, true}, Fall{(3u << 20) + 7, true}}) {
    std::string inhalt(f.groesse, '\0');
    // Within a 4096-byte block the pattern repeats every 256 bytes, and the i / 4096 term makes
    // each block differ, so a repeated, dropped or shifted block shows in the comparison.
    for (std::size_t i = 0; i < inhalt.size(); ++i) inhalt[i] = static_cast<char>(i * 7 + i / 4096);
    Deskriptor quelle(::memfd_create("quelle", MFD_CLOEXEC));
    ASSERT_EQ(::write(quelle.get(), inhalt.data(), inhalt.size()), static_cast<ssize_t>(inhalt.size()));
    char name[] = "/tmp/kelbo-uebertragen-XXXXXX";
    Deskriptor ziel(::mkstemp(name));
    ASSERT_EQ(::write(ziel.get(), "vorn", 4), 4);
    // The reopened descriptor's own position is 0, but O_APPEND makes every write land after
    // "vorn".
    if (f.anhaengen) ziel = Deskriptor(::open(name, O_WRONLY | O_APPEND | O_CLOEXEC));
    ::unlink(name);
    // The name was already unlinked; the open descriptor still keeps the file reachable through
    // /proc.
    EXPECT_EQ(inhalt_uebertragen(quelle.get(), ziel.get()), 0) << f.groesse;
    std::string da;
    char puffer[65536];
    // A fresh open through /proc reads from the start, independent of ziel's position and of its
    // write-only mode.
    Deskriptor lesen(::open(("/proc/self/fd/" + std::to_string(ziel.get())).c_str(), O_RDONLY | O_CLOEXEC));
    for (ssize_t n; (n = ::read(lesen.get(), puffer, sizeof puffer)) > 0;) da.append(puffer, static_cast<std::size_t>(n));
    EXPECT_TRUE(da == "vorn" + inhalt) << f.groesse << (f.anhaengen ? " appending" : "");
  }
  // With invalid descriptors, the error number comes back as the return value.
  EXPECT_EQ(inhalt_uebertragen(-1, -1), EBADF);
}

}  // namespace
}  // namespace kelbo

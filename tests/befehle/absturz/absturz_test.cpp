// A switch of a 200 MiB data folder is killed with SIGKILL at random moments. After each kill
// the source must be as it was, "ordner.json" must name either the old folder or the new one
// with every file in place, and choosing the same target again must finish the move, finding
// what was already copied equal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gemeinsam/testheim.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "ordnerwahl/konfig.hpp"
#include "ordnerwahl/marke.hpp"
#include "ordnerwahl/umzug.hpp"
#include "ordnerwahl/wurzeln.hpp"

namespace kelbo {
namespace {

namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

// Number of kill rounds; each round restores the starting state at its end, so rounds do not
// depend on one another.
constexpr int RUNDEN = 20;

// Snapshot of one entry. Folders keep all zeros, so a change of kind, size, time or content makes
// two snapshots differ.
struct Stand {
  std::uint64_t groesse = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t pruefsumme = 0;
  bool operator==(const Stand&) const = default;
};

// Order-dependent hash over whole 8-byte words, then over the trailing bytes one by one; it
// returns 0 if the file cannot be opened.
std::uint64_t pruefsumme(const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint64_t> puffer(1 << 17);
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (;;) {
    ssize_t n = ::read(fd, puffer.data(), puffer.size() * 8);
    // Stops on end of file and on a read error alike.
    if (n <= 0) break;
    auto* b = reinterpret_cast<const unsigned char*>(puffer.data());
    std::size_t worte = static_cast<std::size_t>(n) / 8;
    for (std::size_t i = 0; i < worte; ++i) h = (h ^ puffer[i]) * 0x100000001b3ull + (h >> 29);
    for (std::size_t i = worte * 8; i < static_cast<std::size_t>(n); ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  ::close(fd);
  return h;
}

// Every entry below `wurzel` except the marker, by relative path; folders have an empty Stand.
std::map<std::string, Stand> aufnehmen(const std::string& wurzel, bool mit_inhalt) {
  std::map<std::string, Stand> stand;
  for (const auto& e : fs::recursive_directory_iterator(wurzel)) {
    std::string rel = fs::relative(e.path(), wurzel).string();
    // The marker is left out because the switch rewrites it in the source, as the checks on the
    // left folder's marker show.
    if (rel == MARKE_DATEINAME) continue;
    Stand s;
    if (e.is_regular_file()) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      s.groesse = static_cast<std::uint64_t>(st.st_size);
      // Modification time in nanoseconds, so a rewrite with identical content still changes the
      // snapshot.
      s.mtime_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
      if (mit_inhalt) s.pruefsumme = pruefsumme(e.path());
    }
    stand[rel] = s;
  }
  return stand;
}

void zufallsdatei(const std::string& pfad, std::uint64_t groesse, std::mt19937_64& rng) {
  fs::create_directories(fs::path(pfad).parent_path());
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream aus(pfad, std::ios::binary);
  while (groesse > 0) {
    for (auto& w : block) w = rng();
    // Writes whole 1 MiB blocks (131072 words of 8 bytes) and a shorter last block; a 30 MiB file
    // takes 30 blocks.
    std::uint64_t n = std::min<std::uint64_t>(groesse, block.size() * 8);
    aus.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    groesse -= n;
  }
}

struct Ausgang {
  bool getoetet = false;  // still running when the signal came
  std::string ausgabe;
  // Parsed from the helper's "waehlen " and "wechseln " lines. A missing line leaves the default,
  // and an unparsable one a discarded value.
  Json waehlen;
  Json wechseln;
};

// The helper program in its own process, its output in a file.
class Helfer {
 public:
  // The child sends stdout to the output file and runs the helper with home and target; exit code
  // 127 marks a failed open or exec.
  Helfer(const std::string& heim, const std::string& ziel, const std::string& ausgabe) : ausgabe_(ausgabe) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(ausgabe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(127);
      ::dup2(fd, 1);
      ::execl(KELBO_WECHSEL_HELFER, KELBO_WECHSEL_HELFER, heim.c_str(), ziel.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Kills the helper unless it has ended already, then collects it.
  Ausgang toeten() {
    Ausgang a;
    int status = 0;
    // WNOHANG returning 0 means the helper is still running; only then is it killed, so getoetet
    // stays false for a helper that had already ended.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      a.getoetet = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    lesen(a);
    return a;
  }

  Ausgang abwarten() {
    Ausgang a;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    lesen(a);
    return a;
  }

 private:
  // Reads whatever the helper wrote before it ended or was killed; a killed helper may have
  // printed neither line.
  void lesen(Ausgang& a) {
    std::ifstream ein(ausgabe_);
    std::stringstream s;
    s << ein.rdbuf();
    a.ausgabe = s.str();
    std::istringstream zeilen(a.ausgabe);
    for (std::string z; std::getline(zeilen, z);) {
      if (z.starts_with("waehlen ")) a.waehlen = Json::parse(z.substr(8), nullptr, false);
      if (z.starts_with("wechseln ")) a.wechseln = Json::parse(z.substr(9), nullptr, false);
    }
  }

  pid_t pid_ = -1;
  std::string ausgabe_;
};

class Absturz : public ::testing::Test {
 protected:
  void SetUp() override {
    heim.dokumente("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
    quelle = heim / "Dokumente/Kelbo";
    ziel = heim / "Ziel";
    ASSERT_TRUE(ordner_anlegen_mit_marke(quelle, true));
    heim.ordner("Ziel");
    // The stored root and the marker's paths are compared with these strings, so both are made
    // canonical.
    quelle = fs::canonical(quelle).string();
    ziel = fs::canonical(ziel).string();

    // Fewer, larger files and some small ones: 200 MiB in all.
    std::mt19937_64 rng(7);
    const std::uint64_t mib = 1024 * 1024;
    const char* gross[] = {"Aufnahmen/Vorlesung 01.webm", "Aufnahmen/Vorlesung 02.webm", "Aufnahmen/Vorlesung 03.webm",
                           "Skripte/Analysis.pdf", "Skripte/Lineare Algebra.pdf", "Skripte/Physik.pdf"};
    for (const char* name : gross) zufallsdatei(quelle + "/" + name, 30 * mib, rng);
    for (int i = 0; i < 4; ++i) zufallsdatei(quelle + "/Material/folien" + std::to_string(i) + ".pdf", 4 * mib, rng);
    // Six files of 30 MiB and four of 4 MiB make 196 MiB. Notes of 1 byte to 128 KiB fill the
    // remaining 4 MiB over six course folders, the last cut so the total is exactly 200 MiB.
    std::uint64_t summe = 196 * mib;
    for (int i = 0; summe < 200 * mib; ++i) {
      std::uint64_t n = std::min<std::uint64_t>(200 * mib - summe, 1 + rng() % (128 * 1024));
      zufallsdatei(quelle + "/Kurse/Kurs " + std::to_string(i % 6) + "/notiz" + std::to_string(i) + ".md", n, rng);
      summe += n;
    }
    vorher = aufnehmen(quelle, true);
    // Counts regular files only, since vorher also holds folders.
    for (const auto& [rel, s] : vorher)
      if (fs::is_regular_file(quelle + "/" + rel)) ++dateien;
    marke_vorher = heim.lesen("Dokumente/Kelbo/.kelbo-ordner.json");
    konfig_datei = heim / ".config/app.kelbo.studium.desktop/ordner.json";
  }

  // Returns nullopt while no choice is stored, which is how a round tells an interrupted switch
  // from a committed one.
  std::optional<std::string> gespeicherte_wurzel() {
    if (!heim.da(".config/app.kelbo.studium.desktop/ordner.json")) return std::nullopt;
    auto k = konfig_lesen(heim.lesen(".config/app.kelbo.studium.desktop/ordner.json"));
    EXPECT_TRUE(k) << "ordner.json unreadable";
    return k ? k->wurzel : std::nullopt;
  }

  // Relative paths of source files that lie complete in the target.
  std::size_t schon_kopiert() {
    std::size_t n = 0;
    for (const auto& [rel, s] : vorher) {
      if (!fs::is_regular_file(quelle + "/" + rel)) continue;
      // Only a present true result counts; an error counts as not copied.
      auto g = dateien_gleich(quelle + "/" + rel, ziel + "/" + rel);
      if (g && *g) ++n;
    }
    return n;
  }

  std::size_t temporaere_im_ziel() {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(ziel))
      if (e.path().filename().string().starts_with(".kelbo-tmp-")) ++n;
    return n;
  }

  void quelle_unveraendert(const std::string& wo) {
    EXPECT_EQ(aufnehmen(quelle, true), vorher) << wo << ": the source changed";
  }

  void alles_im_ziel(const std::string& wo) {
    EXPECT_EQ(schon_kopiert(), dateien) << wo << ": ordner.json names the target, but files are missing";
    auto m = marke_lesen(ziel);
    ASSERT_TRUE(m) << wo;
    EXPECT_EQ(m->status, Markenstatus::aktiv) << wo;
  }

  // Removes the stored choice, the folder list and everything in the target, and writes back the
  // original source marker, so the next run starts from a fresh choice.
  void zuruecksetzen() {
    fs::remove(konfig_datei);
    fs::remove(heim / ".config/app.kelbo.studium.desktop/ordnerliste.json");
    for (const auto& e : fs::directory_iterator(ziel)) fs::remove_all(e.path());
    heim.schreiben("Dokumente/Kelbo/.kelbo-ordner.json", marke_vorher);
  }

  test::Testheim heim;
  std::string quelle, ziel, konfig_datei, marke_vorher;
  std::map<std::string, Stand> vorher;
  std::size_t dateien = 0;
};

TEST_F(Absturz, WechselUebersteht20ZufaelligeSigkills) {
  const std::string ausgabe = heim / "helfer.txt";

  // Two whole runs first: they show the helper works and how long a switch takes here (the
  // shorter one, once the caches are warm).
  auto dauer = std::chrono::milliseconds::max();
  for (int i = 0; i < 2; ++i) {
    auto beginn = Uhr::now();
    Ausgang ganz = Helfer(heim.pfad(), ziel, ausgabe).abwarten();
    dauer = std::min(dauer, std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - beginn));
    ASSERT_EQ(ganz.wechseln["ok"], true) << ganz.ausgabe;
    // A target with nothing in it is reported as "leer" when chosen.
    EXPECT_EQ(ganz.waehlen["befund"]["art"], "leer");
    EXPECT_EQ(ganz.wechseln["bericht"]["kopiert"], dateien);
    EXPECT_EQ(gespeicherte_wurzel(), ziel);
    alles_im_ziel("whole run");
    quelle_unveraendert("whole run");
    zuruecksetzen();
  }

  std::uint64_t seed = std::random_device{}();
  // Setting the variable replays a failing sequence of kill moments.
  if (const char* s = std::getenv("KELBO_ABSTURZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::cout << "seed " << seed << " (KELBO_ABSTURZ_SEED), whole switch " << dauer.count() << " ms, " << dateien
            << " files" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Moments range over the whole measured switch; the upper bound is at least 1 ms so that a very
  // fast switch still gives a range.
  std::uniform_int_distribution<long> moment(0, std::max<long>(1, dauer.count()));

  int mitten_drin = 0;
  for (int runde = 1; runde <= RUNDEN; ++runde) {
    const long ms = moment(rng);
    const std::string wo = "round " + std::to_string(runde) + " (seed " + std::to_string(seed) + ", killed after " +
                           std::to_string(ms) + " ms)";
    Helfer helfer(heim.pfad(), ziel, ausgabe);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    Ausgang a = helfer.toeten();

    quelle_unveraendert(wo);
    auto wurzel = gespeicherte_wurzel();
    std::string befund;
    // A stored root means the switch committed: it must be the target, with every file present and
    // the target marker active.
    if (wurzel) {
      ASSERT_EQ(*wurzel, ziel) << wo;
      alles_im_ziel(wo);
      std::string m = heim.lesen("Dokumente/Kelbo/.kelbo-ordner.json");
      // If the source marker changed, it must say the folder was left and point to the target.
      if (m != marke_vorher) {
        auto alt = marke_lesen(quelle);
        ASSERT_TRUE(alt) << wo;
        EXPECT_EQ(alt->status, Markenstatus::verlassen) << wo;
        EXPECT_EQ(alt->nach, ziel) << wo;
      }
      befund = "switched";
    } else {
      // No stored root means the switch did not commit, so the source marker must be untouched and
      // a rerun must finish the move.
      ++mitten_drin;
      EXPECT_EQ(heim.lesen("Dokumente/Kelbo/.kelbo-ordner.json"), marke_vorher) << wo;
      auto marke = marke_lesen(ziel);
      // Between marking the target active and storing the choice, a new choice sees a Kelbo
      // folder with content and asks for a takeover; every other moment resumes the move.
      std::string erwartet = "leer";
      // Without a marker in the target, the choice sees it as empty, "leer".
      if (marke) {
        EXPECT_EQ(marke->von, quelle) << wo;
        ASSERT_TRUE(marke->status == Markenstatus::umzug || marke->status == Markenstatus::aktiv) << wo << " " << markenstatus_text(marke->status);
        erwartet = marke->status == Markenstatus::umzug ? "fortsetzen" : "inhalt";
      }
      // At most the one file in flight leaves its temporary copy behind.
      EXPECT_LE(temporaere_im_ziel(), 1u) << wo;
      // Counted before the rerun, so those files must be reported as equal and only the rest as
      // copied: 40 done of 300 gives gleich 40 and kopiert 260.
      const std::size_t schon = schon_kopiert();

      Ausgang weiter = Helfer(heim.pfad(), ziel, ausgabe).abwarten();
      ASSERT_EQ(weiter.wechseln["ok"], true) << wo << "\n" << weiter.ausgabe;
      EXPECT_EQ(weiter.waehlen["befund"]["art"], erwartet) << wo;
      EXPECT_EQ(weiter.wechseln["bericht"]["gleich"], schon) << wo;
      EXPECT_EQ(weiter.wechseln["bericht"]["kopiert"], dateien - schon) << wo;
      // An empty umbenannt list means the rerun renamed nothing aside, even with a leftover
      // temporary file in the target.
      EXPECT_EQ(weiter.wechseln["bericht"]["umbenannt"], Json::array()) << wo;
      EXPECT_EQ(gespeicherte_wurzel(), ziel) << wo;
      alles_im_ziel(wo + ", resumed");
      quelle_unveraendert(wo + ", resumed");
      befund = "old folder, " + std::to_string(schon) + " files already copied, resumed as " + erwartet;
    }
    std::cout << wo << (a.getoetet ? "" : " (had ended)") << ": " << befund << std::endl;
    zuruecksetzen();
  }
  // With 20 moments spread over a whole switch, some must fall inside the move.
  EXPECT_GT(mitten_drin, 0);
}

}  // namespace
}  // namespace kelbo

/*
 * Tests for saving and opening files handed over as raw bytes. It covers how the `x-kelbo-name`
 * header becomes a safe file name, the order of the result JSON's members, and the save dialog,
 * which `DiensteAttrappe` stands in for. It also checks how a chosen file is replaced: a full disk
 * leaves the old file whole, while links, mode, owner and inode stay as they were. Some cases
 * mount a tmpfs, bind-mount a file, chown, or fork a child that changes user, so they need root.
 */
#include "einzeldatei/einzeldatei.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "gemeinsam/dienste_attrappe.hpp"
#include "grund/verzeichnisse.hpp"

namespace kelbo {
namespace {

using test::DiensteAttrappe;

// The header is added only for a given name, so `nullopt` tests a missing header and `""` tests an
// empty one.
Aufruf mit_name(std::optional<std::string> name, Koerper koerper = Bytes{'h', 'i'}) {
  Aufruf a{"datei_speichern", std::move(koerper), {}};
  if (name) a.kopfzeilen.emplace_back("x-kelbo-name", *name);
  return a;
}

std::string lesen(const std::filesystem::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(ein), {}};
}

// The runtime hands back only default-constructible values.
laufzeit::Aufgabe<std::optional<Ergebnis<Dateiergebnis>>> eingepackt(Systemdienste& d, Aufruf a,
                                                                     std::optional<std::string> download) {
  co_return co_await datei_speichern(d, std::move(a), std::move(download));
}
Ergebnis<Dateiergebnis> speichern(Systemdienste& d, Aufruf a, std::optional<std::string> download) {
  // The wrapper always `co_return`s a value, so the optional is engaged here.
  return *laufzeit::warten(eingepackt(d, std::move(a), std::move(download)));
}

struct Verzeichnis {
  Verzeichnis() {
    // `mkdtemp` fills in the `XXXXXX` in place, which is why the string's own buffer is passed;
    // without a folder no test can run.
    std::string m = (std::filesystem::temp_directory_path() / "kelbo-einzeldatei-XXXXXX").string();
    if (!mkdtemp(m.data())) std::abort();
    pfad = m;
  }
  ~Verzeichnis() {
    std::error_code f;
    // The `error_code` overload keeps the destructor from throwing.
    std::filesystem::remove_all(pfad, f);
  }
  std::filesystem::path pfad;
};

TEST(Dateiname, SaeubernNachTabelle) {
  struct Fall {
    std::optional<std::string> kopf;
    std::string erwartet;
  };
  // Names are percent-decoded, then separators and control characters become `-` and leading dots
  // and spaces are trimmed. For example, `..%2F..%2Fetc%2Fpasswd` decodes to `../../etc/passwd`,
  // becomes `..-..-etc-passwd`, and loses its leading dots to give `-..-etc-passwd`. Malformed
  // escapes such as `%2.` and `%G1` stay literal, invalid UTF-8 becomes U+FFFD, and a name left
  // empty or only dots falls back to `kelbo-datei`.
  const Fall faelle[] = {
      {std::nullopt, "kelbo-datei"},
      {"", "kelbo-datei"},
      {"%20%20%20", "kelbo-datei"},
      {"...", "kelbo-datei"},
      {"..%2F..%2Fetc%2Fpasswd", "-..-etc-passwd"},
      {"%20.versteckt.txt%20", "versteckt.txt"},
      {"a%09b", "a-b"},
      {"%C3%9Cbung.pdf", "\xC3\x9C" "bung.pdf"},
      {"\xC3\x9C" "bung.pdf", "kelbo-datei"},  // a raw byte outside visible ASCII: as if missing
      {"a\tb", "a-b"},                          // a raw tab is allowed, and then replaced
      {"a%5Cb%3Ac%2Ad%3Fe%22f%3Cg%3Eh%7Ci", "a-b-c-d-e-f-g-h-i"},
      {"x%7Fy%C2%85z", "x-y-z"},
      {"%E2%80%83Name .pdf%E3%80%80", "Name .pdf"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"100%25 sicher%2.pdf%G1", "100% sicher%2.pdf%G1"},
      {"Bericht (final).pdf", "Bericht (final).pdf"},
      {". .", "kelbo-datei"},  // "." only after the second trim
      {". ..", "kelbo-datei"},
      {"%20.%20.%20", "kelbo-datei"},
      {".%E2%80%83..", "kelbo-datei"},
      {". . .", ". ."},
  };
  for (const auto& f : faelle) EXPECT_EQ(dateiname_saeubern(mit_name(f.kopf)), f.erwartet) << f.kopf.value_or("<none>");

  // The header name is matched without regard to case.
  Aufruf gross{"datei_speichern", Bytes{}, {{"X-Kelbo-Name", "Brief.txt"}}};
  EXPECT_EQ(dateiname_saeubern(gross), "Brief.txt");
}

TEST(Dateiergebnis, MitgliederInIhrerReihenfolge) {
  // `datei` is null when the dialog was cancelled; `ok` is true in both cases.
  EXPECT_EQ(dateiergebnis_json({false, "a.pdf"}).dump(), R"({"ok":true,"abgebrochen":false,"datei":"a.pdf"})");
  EXPECT_EQ(dateiergebnis_json({true, std::nullopt}).dump(), R"({"ok":true,"abgebrochen":true,"datei":null})");
}

TEST(DateiSpeichern, SchreibtDieGewaehlteDatei) {
  Verzeichnis v;
  DiensteAttrappe d;
  const auto ziel = v.pfad / "Übung.pdf";
  {
    // The old content is longer than the new, so the check below also proves the file was
    // truncated.
    std::ofstream(ziel) << "ein viel laengerer alter Inhalt";
  }
  d.speicher_antwort = ziel.string();
  auto e = speichern(d, mit_name("Blatt%201.pdf"), "/home/k/Downloads");
  ASSERT_TRUE(e.ok()) << e.fehler();
  // `datei` is the name of the file the dialog chose, not the suggested name.
  EXPECT_EQ(dateiergebnis_json(*e).dump(), R"({"ok":true,"abgebrochen":false,"datei":"Übung.pdf"})");
  EXPECT_EQ(lesen(ziel), "hi");
  ASSERT_EQ(d.speicher_anfragen.size(), 1u);
  // The dialog gets the decoded suggestion, the download folder, and a request to ask before
  // overwriting.
  EXPECT_EQ(d.speicher_anfragen[0].name, "Blatt 1.pdf");
  EXPECT_EQ(d.speicher_anfragen[0].ordner, "/home/k/Downloads");
  EXPECT_TRUE(d.speicher_anfragen[0].ueberschreiben_fragen);

  // Without a download folder the dialog chooses; an empty body is an empty file.
  auto leer = speichern(d, mit_name(std::nullopt, Bytes{}), std::nullopt);
  ASSERT_TRUE(leer.ok());
  // Without a download folder the dialog is given an empty folder.
  EXPECT_EQ(d.speicher_anfragen.back().ordner, "");
  EXPECT_EQ(d.speicher_anfragen.back().name, "kelbo-datei");
  EXPECT_EQ(lesen(ziel), "");
  EXPECT_EQ(std::filesystem::file_size(ziel), 0u);
}

TEST(DateiSpeichern, AbbruchFehlerUndJsonKoerper) {
  Verzeichnis v;
  DiensteAttrappe d;
  // With no prepared answer the fake dialog cancels, and nothing is written.
  auto abbruch = speichern(d, mit_name("a.txt"), std::nullopt);
  ASSERT_TRUE(abbruch.ok());
  EXPECT_EQ(dateiergebnis_json(*abbruch).dump(), R"({"ok":true,"abgebrochen":true,"datei":null})");
  EXPECT_TRUE(std::filesystem::is_empty(v.pfad));

  // A JSON body is rejected before any dialog opens: the count is still the 1 left by the
  // cancelled call.
  auto json = speichern(d, mit_name("a.txt", Json{{"daten", "x"}}), std::nullopt);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.fehler(), "Erwartet die Datei als rohe Bytes");
  EXPECT_EQ(d.speicher_anfragen.size(), 1u);  // no dialog for it

  d.fehler = "Dialog kaputt";
  auto dialog = speichern(d, mit_name("a.txt"), std::nullopt);
  ASSERT_FALSE(dialog.ok());
  EXPECT_EQ(dialog.fehler(), "Dialog kaputt");

  d.fehler.reset();
  // A chosen path whose parent folder is missing fails with the OS error text in the form `(os
  // error N)`.
  d.speicher_antwort = (v.pfad / "fehlt" / "a.txt").string();
  auto schreiben = speichern(d, mit_name("a.txt"), std::nullopt);
  ASSERT_FALSE(schreiben.ok());
  EXPECT_EQ(schreiben.fehler(), "No such file or directory (os error 2)");
}

TEST(DateiOeffnen, SchreibtInsOeffnenDesCachesUndOeffnet) {
  Verzeichnis v;
  DiensteAttrappe d;
  Verzeichnisse verz;
  verz.cache = (v.pfad / "cache" / "app.kelbo.studium.desktop").string();
  // The sanitised name keeps the file inside `Oeffnen` under the cache folder; the traversal name
  // cannot climb out.
  const auto ziel = v.pfad / "cache" / "app.kelbo.studium.desktop" / "Oeffnen" / "-..-etc-passwd";

  auto e = datei_oeffnen(d, verz, mit_name("..%2F..%2Fetc%2Fpasswd", Bytes{'e', 'r', 's', 't', 'e', 's'}));
  ASSERT_TRUE(e.ok()) << e.fehler();
  EXPECT_EQ(dateiergebnis_json(*e).dump(), R"({"ok":true,"abgebrochen":false,"datei":"-..-etc-passwd"})");
  EXPECT_EQ(lesen(ziel), "erstes");
  ASSERT_EQ(d.dateien.size(), 1u);
  EXPECT_EQ(d.dateien[0], ziel.string());

  // The same name again overwrites and opens again; a failing opener leaves the file.
  d.fehler = "kein Programm";
  auto zweites = datei_oeffnen(d, verz, mit_name("..%2F..%2Fetc%2Fpasswd", Bytes{'z'}));
  ASSERT_FALSE(zweites.ok());
  EXPECT_EQ(zweites.fehler(), "kein Programm");
  EXPECT_EQ(lesen(ziel), "z");
  EXPECT_EQ(d.dateien.size(), 2u);
}

TEST(DateiOeffnen, AblehnungenVorDemSchreiben) {
  Verzeichnis v;
  DiensteAttrappe d;
  Verzeichnisse ohne_cache;
  auto unbekannt = datei_oeffnen(d, ohne_cache, mit_name("a.txt"));
  ASSERT_FALSE(unbekannt.ok());
  // Without a cache folder the command fails before touching the disk.
  EXPECT_EQ(unbekannt.fehler(), "unknown path");

  Verzeichnisse verz;
  verz.cache = (v.pfad / "cache").string();
  auto json = datei_oeffnen(d, verz, mit_name("a.txt", Json::object()));
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.fehler(), "Erwartet die Datei als rohe Bytes");
  // The JSON rejection comes before the cache folder is created.
  EXPECT_FALSE(std::filesystem::exists(v.pfad / "cache"));

  // A file where the folder should be.
  {
    // A plain file in place of the cache folder makes creating `Oeffnen` fail with an OS error,
    // and the opener is never called.
    std::ofstream(v.pfad / "cache") << "";
  }
  auto ordner = datei_oeffnen(d, verz, mit_name("a.txt"));
  ASSERT_FALSE(ordner.ok());
  EXPECT_NE(ordner.fehler().find("(os error "), std::string::npos) << ordner.fehler();
  EXPECT_TRUE(d.dateien.empty());
}

// Names in a folder, sorted.
std::vector<std::string> namen(const std::filesystem::path& ordner) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(ordner)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

TEST(DateiErsetzen, VollePlatteLaesstDieAlteDatei) {
  // Each case writes 256 KiB over a 20 KiB file on a 64 KiB tmpfs, so the write must hit ENOSPC.
  struct Fall {
    const char* befehl;
    std::function<Ergebnis<Dateiergebnis>(DiensteAttrappe&, const std::filesystem::path& platte, Aufruf)> rufen;
    std::filesystem::path ordner;  // below the disk
  };
  const Fall faelle[] = {
      {"datei_speichern",
       [](DiensteAttrappe& d, const std::filesystem::path& platte, Aufruf a) {
         d.speicher_antwort = (platte / "Bericht.pdf").string();
         return speichern(d, std::move(a), std::nullopt);
       },
       ""},
      {"datei_oeffnen",
       [](DiensteAttrappe& d, const std::filesystem::path& platte, Aufruf a) {
         Verzeichnisse verz;
         verz.cache = platte.string();
         return datei_oeffnen(d, verz, std::move(a));
       },
       "Oeffnen"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.befehl);
    Verzeichnis v;
    const auto platte = v.pfad / "platte";
    std::filesystem::create_directory(platte);
    ASSERT_EQ(::mount("kelbo-voll", platte.c_str(), "tmpfs", 0, "size=64k"), 0) << "mounting a tmpfs needs root";
    const auto ordner = platte / f.ordner;
    std::filesystem::create_directories(ordner);
    const std::string alt(20 * 1024, 'a');
    {
      std::ofstream(ordner / "Bericht.pdf", std::ios::binary) << alt;
    }
    DiensteAttrappe d;
    auto e = f.rufen(d, platte, mit_name("Bericht.pdf", Bytes(256 * 1024, 'n')));
    const auto inhalt = lesen(ordner / "Bericht.pdf");
    const auto liste = namen(ordner);
    ::umount2(platte.c_str(), MNT_DETACH);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.fehler(), "No space left on device (os error 28)");
    EXPECT_TRUE(inhalt == alt) << inhalt.size() << " bytes left";
    // Only the old name is left, so no partial temporary file remains beside it.
    EXPECT_EQ(liste, std::vector<std::string>{"Bericht.pdf"});
    EXPECT_TRUE(d.dateien.empty());
  }
}

TEST(DateiErsetzen, VerknuepfungUndRechteBleiben) {
  Verzeichnis v;
  DiensteAttrappe d;
  const auto echt = v.pfad / "echt.txt";
  {
    std::ofstream(echt) << "alt";
  }
  ::chmod(echt.c_str(), 0640);
  // The dialog picks the link; writing replaces the target's content while the link itself and the
  // target's 0640 mode stay.
  std::filesystem::create_symlink("echt.txt", v.pfad / "zeiger.txt");
  d.speicher_antwort = (v.pfad / "zeiger.txt").string();
  auto e = speichern(d, mit_name("x"), std::nullopt);
  ASSERT_TRUE(e.ok()) << e.fehler();
  EXPECT_TRUE(std::filesystem::is_symlink(v.pfad / "zeiger.txt"));
  EXPECT_EQ(lesen(echt), "hi");
  struct stat st;
  ASSERT_EQ(::stat(echt.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No extra file is left in the folder.
  EXPECT_EQ(namen(v.pfad), (std::vector<std::string>{"echt.txt", "zeiger.txt"}));
}

// The chosen file is replaced as it is: its other names, its owner and its mode stay, and where
// nothing may be made or renamed beside it, it is written where it lies.
TEST(DateiErsetzen, DieDateiBleibtWieSieWar) {
  constexpr uid_t ANDERER = 65534;
  struct Fall {
    const char* was;
    std::function<void(const std::filesystem::path& ordner)> vorbereiten;
    bool als_anderer;  // written by another user, who may write the file but not its folder
    mode_t modus;
    uid_t eigner;
    bool am_ort;  // a rename would change the file: it stays the same file
  };
  const Fall faelle[] = {
      {"another user's file, its mode", [](const std::filesystem::path&) {}, false, 0600, ANDERER, false},
      {"a second hard link",
       [](const std::filesystem::path& o) { std::filesystem::create_hard_link(o / "Bericht.pdf", o / "Kopie.pdf"); },
       false, 0644, 0, true},
      {"a folder the writer may not write", [](const std::filesystem::path& o) { ::chmod(o.c_str(), 0755); }, true,
       0664, ANDERER, true},
      {"a file mounted onto its name",
       [](const std::filesystem::path& o) {
         std::ofstream(o / "unten.pdf") << "alt";
         ASSERT_EQ(::mount((o / "unten.pdf").c_str(), (o / "Bericht.pdf").c_str(), nullptr, MS_BIND, nullptr), 0)
             << "a bind mount needs root";
       },
       false, 0644, 0, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    Verzeichnis v;
    ::chmod(v.pfad.c_str(), 0755);
    const auto ordner = v.pfad / "ordner";
    std::filesystem::create_directory(ordner);
    const auto ziel = ordner / "Bericht.pdf";
    // The old content is longer than `neu`, so a missed truncation would show in the content
    // check.
    std::ofstream(ziel) << "alter Inhalt, laenger als der neue";
    // Giving the file another owner needs root.
    ASSERT_EQ(::chown(ziel.c_str(), f.eigner, f.eigner), 0);
    ASSERT_EQ(::chmod(ziel.c_str(), f.modus), 0);
    f.vorbereiten(ordner);
    struct stat vorher;
    ASSERT_EQ(::stat(ziel.c_str(), &vorher), 0);
    const Bytes neu{'n', 'e', 'u'};

    std::string fehler;
    // The child drops its groups, gid and uid before writing, and exits with 2 if it cannot; its
    // error text comes back through the pipe.
    if (f.als_anderer) {
      int rohr[2];
      ASSERT_EQ(::pipe(rohr), 0);
      pid_t kind = ::fork();
      ASSERT_GE(kind, 0);
      if (kind == 0) {
        ::close(rohr[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(ANDERER) != 0 || ::setuid(ANDERER) != 0) _exit(2);
        auto r = datei_schreiben(ziel.string(), neu);
        std::string text = r ? "" : r.fehler();
        (void)!::write(rohr[1], text.data(), text.size());
        _exit(0);
      }
      ::close(rohr[1]);
      char puffer[256];
      // The pipe is read until EOF, which comes once the child has exited.
      for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;)
        fehler.append(puffer, static_cast<std::size_t>(n));
      ::close(rohr[0]);
      int status = 0;
      ::waitpid(kind, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become another user";
    } else {
      auto r = datei_schreiben(ziel.string(), neu);
      if (!r) fehler = r.fehler();
    }
    struct stat nachher;
    ASSERT_EQ(::stat(ziel.c_str(), &nachher), 0);
    std::map<std::string, std::string> inhalte;
    // Every name in the folder is read, so a second hard link must show the new content too.
    for (const auto& name : namen(ordner)) inhalte[name] = lesen(ordner / name);
    ::umount2(ziel.c_str(), MNT_DETACH);

    EXPECT_EQ(fehler, "");
    EXPECT_EQ(nachher.st_mode & 07777, f.modus);
    EXPECT_EQ(nachher.st_uid, f.eigner);
    EXPECT_EQ(nachher.st_gid, f.eigner);
    // An unchanged link count shows that a hard link was not split off from the file.
    EXPECT_EQ(nachher.st_nlink, vorher.st_nlink);
    if (f.am_ort) {
      // Where a rename would change the file, the inode must be the same: the file was written
      // where it lies.
      EXPECT_EQ(nachher.st_ino, vorher.st_ino);
    }
    EXPECT_EQ(inhalte["Bericht.pdf"], "neu");
    for (const auto& [name, inhalt] : inhalte) {
      // No temporary file with the `.kelbo-tmp-` prefix may be left behind.
      EXPECT_FALSE(name.starts_with(".kelbo-tmp-")) << name;
      EXPECT_EQ(inhalt, "neu") << name;
    }
  }
}

}  // namespace
}  // namespace kelbo

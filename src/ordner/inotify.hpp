#pragma once
// Recursive file-change notification over inotify: one folder and every folder below it, also
// the folders created or moved in later. The receiver runs on the notification's own thread.
// Access (open, read, close) is not asked of the kernel, so it never arrives.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

enum class Aenderungsart {
  angelegt,        // created, or moved in from outside (a new folder brings its whole content)
  geaendert,       // content written
  metadaten,       // permissions, times, links
  entfernt,        // deleted, or moved out
  verschoben,      // renamed inside the tree; one change for each side
  neu_eingelesen,  // changes were lost, or will be where a folder cannot be watched: read everything
                   // again; paths: the top-level entries
};

struct Aenderung {
  Aenderungsart art;
  std::vector<std::string> pfade;  // absolute, built on the folder as it was given
};

class Dateiwache {
 public:
  using Empfaenger = std::function<void(Aenderung)>;

  // Watches `wurzel` and all folders below it, then starts the thread that reads the changes.
  // Fails with a description when the notification or the watch of the tree cannot be set up.
  static Ergebnis<std::unique_ptr<Dateiwache>> starten(const std::string& wurzel, Empfaenger empfaenger);

  // Ends the notification: when it returns, the receiver is no longer called.
  ~Dateiwache();

  // False while changes may go unseen: a folder of the tree could not be watched (the receiver
  // was then told to read everything again), or the root is gone and not back yet.
  bool vollstaendig() const;
  Dateiwache(const Dateiwache&) = delete;
  Dateiwache& operator=(const Dateiwache&) = delete;

  struct Innen;

 private:
  explicit Dateiwache(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace kelbo

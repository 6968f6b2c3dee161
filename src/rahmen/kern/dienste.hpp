#pragma once
// What the core asks of the desktop and of the page without knowing GTK or WebKit. The display
// layer implements both; unit tests pass fakes.
#include <optional>
#include <string>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/aufruf.hpp"

namespace kelbo {

// Events to every subscribed listener of the page. Callable from any thread.
class Ereignisse {
 public:
  virtual ~Ereignisse() = default;
  virtual void senden(const std::string& name, const Json& nutzlast) = 0;
};

// The dialog carries no title of ours (it shows its own default) and no file-type filters.
struct SpeicherAnfrage {
  std::string ordner;  // folder the dialog starts in; empty: the dialog's own choice
  std::string name;    // suggested file name
  bool ueberschreiben_fragen = true;  // ask before replacing an existing file
};

struct OrdnerAnfrage {
  std::string titel;   // empty: the dialog's own title
  std::string ordner;  // folder the dialog starts in; empty: the dialog's own choice
};

// The system's dialogs and opener. The dialog calls block until the user answers: call them
// only from the blocking pool (laufzeit::blockierend); the display layer runs the dialog on the
// main thread and waits. No lock may be held across them.
class Systemdienste {
 public:
  virtual ~Systemdienste() = default;
  // The chosen path, none when the user cancelled, or the dialog's error text (also when the
  // choice is no local path).
  virtual Ergebnis<std::optional<std::string>> speichern_dialog(const SpeicherAnfrage& anfrage) = 0;
  // Likewise for a folder.
  virtual Ergebnis<std::optional<std::string>> ordner_dialog(const OrdnerAnfrage& anfrage) = 0;
  // Opens an address (http, https, mailto, file URI) with the desktop's default application.
  virtual Ergebnis<void> adresse_oeffnen(const std::string& adresse) = 0;
  // Opens a local file with its default application.
  virtual Ergebnis<void> datei_oeffnen(const std::string& pfad) = 0;
  // Reveals a file or folder in the file manager.
  virtual Ergebnis<void> zeigen(const std::string& pfad) = 0;
};

}  // namespace kelbo

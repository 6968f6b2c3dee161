#pragma once
// What the display layer hands the quit logic, and what the quit logic asks of it. No GTK here:
// the display layer turns its signals into a Laufereignis and carries out the answer.
//
// How the display layer uses it:
//   - For every event of its main loop it calls, on the main thread,
//       Laufentscheid e = run_event_handler(beenden, ereignis);
//     and holds the event back when e is Laufentscheid::zurueckhalten: an exit request is not
//     carried out (the main loop keeps running), a close request leaves the window open (for
//     example the delete-event handler returns TRUE).
//   - An exit request from outside the program (the desktop session's quit request or session
//     end, the main loop about to end on its own) is an exit request WITHOUT a code.
//   - Its own exit operation (Laufsteuerung::verlassen) is delivered to run_event_handler first as
//     an exit request WITH that code; the handler always lets it through, then the loop ends and
//     the process exits with that code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelbo {

enum class Laufart : std::uint8_t {
  verlassen_angefragt,   // exit requested; code set when the program itself asked with a code
  schliessen_angefragt,  // a window's close button (or the window manager's close)
  fokus_geaendert,       // a window gained or lost the input focus
  sonstiges,             // anything else of the loop: ignored
};

struct Laufereignis {
  Laufart art = Laufart::sonstiges;
  std::optional<int> code;  // verlassen_angefragt only
  std::string fenster;      // window events: the window's label, "main"
  bool fokussiert = false;  // fokus_geaendert only: true when the window now has the focus
};

enum class Laufentscheid : std::uint8_t { durchlassen, zurueckhalten };

// The running application as the quit logic needs it; implemented by the display layer and
// alive until the process ends (the watchdog and the signal watcher keep a reference).
class Laufsteuerung {
 public:
  virtual ~Laufsteuerung() = default;

  // Asks the main loop to exit the process with this code. Called from any thread: from the main
  // thread (the command beenden_bereit) and from the watchdog thread. The display layer carries
  // the request to the main thread, delivers it to run_event_handler as verlassen_angefragt with
  // this code, ends the loop and exits with the code. Returns false only when the main loop can
  // no longer take the request; the quit logic then ends the process itself.
  virtual bool verlassen(int code) = 0;

  // The watchdog and the signal watcher wait through this; tests replace it. The display layer
  // need not override it.
  virtual void schlafen(std::chrono::milliseconds dauer);
};

}  // namespace kelbo

/*
 * Assembles the application plan: its texts, the call key, the single-instance handler, the
 * command dispatcher, the setup hook and the route for file-carrying commands. It then builds the
 * application from a generated context record and hands the main thread to the main loop. Command
 * handlers find the `Kontext` that setup registers among the managed states; a call arriving
 * before setup ends the program. Run events go to the shutdown logic once the `Beenden` state
 * exists.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "beenden/beenden.hpp"
#include "grund/abbruch.hpp"
#include "app/konfiguration.hpp"
#include "start/start.hpp"
#include "befehle/verteiler.hpp"
#include "befehle/direkt.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/kern/z85.hpp"

namespace kelbo {

namespace {

// Returns null until setup has registered the `Kontext`.
Kontext* kontext_von(rahmen::Anwendung& app) { return app.zustand_finden<Kontext>(); }

struct Bauauftrag {
  std::optional<Anwendungskontext> ergebnis;
};

void* konfiguration_bauen(void* daten) {
  // Runs on the helper thread; the record is emplaced into the job, which the main thread reads
  // after the join.
  static_cast<Bauauftrag*>(daten)->ergebnis.emplace(build_generated_context(eingebettete_assets()));
  return nullptr;
}

// The record is built on a thread of its own with a large stack; the main thread waits.
Anwendungskontext kontext_auf_eigenem_faden() {
  Bauauftrag auftrag;
  pthread_attr_t attr;
  pthread_t faden;
  // Any failure to set the 8 MiB stack or to start the thread ends the program; it never falls
  // back to the current thread's stack.
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
      pthread_create(&faden, &attr, &konfiguration_bauen, &auftrag) != 0)
    programmfehler("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(faden, nullptr);
  // The join guarantees the thread has finished writing `ergebnis` before it is moved out.
  return std::move(*auftrag.ergebnis);
}

}  // namespace

void run() {
  rahmen::Rahmentexte texte = rahmentexte();
  rahmen::Bauplan plan(rahmen::aufrufschluessel_erzeugen(texte.vorsatz));
  plan.texte(std::move(texte));
  plan.dienst(rahmen::einzelinstanz(
      [](rahmen::Anwendung& app, const std::vector<std::string>& argumente, const std::string& ordner) {
        // An instance that is ending leaves the start to run by itself once the name is free.
        if (Beenden* b = app.zustand_finden<Beenden>(); b && beenden_laeuft(*b)) return false;
        second_instance_callback(app, argumente, ordner);
        return true;
      }));
  plan.invoke_handler([](rahmen::Anwendung& app, Aufruf aufruf, std::shared_ptr<Aufloeser> aufloeser) {
    Kontext* k = kontext_von(app);
    if (!k) programmfehler("Kelbo-Desktop: Aufruf vor dem Setup");
    return invoke_handler(*k, std::move(aufruf), std::move(aufloeser));
  });
  plan.setup(&setup);
  rahmen::Dateiweg dateiweg;
  // Commands chosen by `direkt_befehl` take the file route; the others go through
  // `invoke_handler`.
  dateiweg.nimmt = &direkt_befehl;
  dateiweg.annehmen = [](rahmen::Anwendung& app, Aufruf& aufruf, std::shared_ptr<Weitergabeziel> ziel) {
    Kontext* k = kontext_von(app);
    if (!k) programmfehler("Kelbo-Desktop: Aufruf vor dem Setup");
    direkt_handler(*k, std::move(aufruf), std::move(ziel));
  };
  dateiweg.schreibt = &direkt_schreibt;
  plan.datei_handler(std::move(dateiweg));

  // The context record is built before the plan, so a failure there ends the program before any
  // window exists.
  auto app = plan.bauen(kontext_auf_eigenem_faden());
  if (!app) {
    std::fprintf(stderr, "Kelbo-Desktop konnte nicht starten: %s\n", app.fehler().c_str());
    std::fflush(stderr);
    // `_exit` ends the process at once, without running atexit handlers or static destructors.
    _exit(1);
  }
  (*app)->laufen([](rahmen::Anwendung& a, const Laufereignis& e) {
    Beenden* b = a.zustand_finden<Beenden>();
    // Before `Beenden` is managed, every event passes through unchanged.
    return b ? run_event_handler(*b, e) : Laufentscheid::durchlassen;
  });
}

}  // namespace kelbo

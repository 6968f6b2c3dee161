/*
 * Supplies the GTK side of the program's system services and its single-instance start. File
 * dialogs are built on the main loop while the calling thread blocks on a future. URIs and files
 * open with their default handler, and a file is shown through D-Bus with fallbacks. At start, the
 * handover object is registered on the session bus and the application id is requested as a bus
 * name. If another connection holds the name, this start's folder and arguments go to that holder,
 * and this process either exits or waits for the holder to leave. Only once the name is this
 * process's are the display opened and the GApplication registered.
 */
#include "rahmen/gtk/systemdienste.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>

#include "grund/abbruch.hpp"
#include "rahmen/gtk/anwendung.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/hauptfaden.hpp"

namespace kelbo::rahmen {

namespace {

// Allocated on the heap by dialog() and deleted by bei_antwort. The promise carries the result
// back to the thread that waits in dialog(), and holding the dialog here keeps it alive until it
// answers.
struct Dialoglauf {
  std::promise<Ergebnis<std::optional<std::string>>> antwort;
  GBesitz<GtkFileChooserNative> dialog;
  const std::string* kein_pfad;  // the refusal of a pick that is no local path
};

// The dialog's run ends here, and with it the dialog.
void bei_antwort(GtkNativeDialog* d, gint antwort, gpointer daten) {
  // The promise is set before this owner goes out of scope, so the waiting thread has its value
  // before the run is freed.
  std::unique_ptr<Dialoglauf> lauf(static_cast<Dialoglauf*>(daten));
  // Any answer other than accept, such as cancel or closing the dialog, gives an empty optional
  // rather than an error.
  Ergebnis<std::optional<std::string>> ergebnis = std::optional<std::string>();
  if (antwort == GTK_RESPONSE_ACCEPT) {
    // A null file name means the pick has no local path; that case becomes the stored refusal text
    // instead of a result.
    GText datei(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
    if (datei)
      ergebnis = std::optional<std::string>(datei.get());
    else
      ergebnis = fehlschlag(*lauf->kein_pfad);
  }
  lauf->antwort.set_value(std::move(ergebnis));
}

// The default handler is started with no launch context, and a failure carries GLib's own error
// text.
Ergebnis<void> uri_oeffnen(const std::string& uri) {
  GFehler f;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, f.aus())) return fehlschlag(f.text());
  return {};
}

class GtkSystemdienste final : public Systemdienste {
 public:
  explicit GtkSystemdienste(Anwendung& app) : app_(app) {}

  Ergebnis<std::optional<std::string>> speichern_dialog(const SpeicherAnfrage& anfrage) override {
    return dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "", app_.texte().knopf_speichern, anfrage.ordner, anfrage.name,
                  anfrage.ueberschreiben_fragen);
  }

  Ergebnis<std::optional<std::string>> ordner_dialog(const OrdnerAnfrage& anfrage) override {
    return dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, anfrage.titel, app_.texte().knopf_auswaehlen, anfrage.ordner,
                  "", false);
  }

  Ergebnis<void> adresse_oeffnen(const std::string& adresse) override {
    return uri_oeffnen(adresse);
  }

  Ergebnis<void> datei_oeffnen(const std::string& pfad) override {
    GFehler f;
    // A path that cannot be made a file URI, such as a relative one, fails before anything is
    // launched.
    GText uri(g_filename_to_uri(pfad.c_str(), nullptr, f.aus()));
    if (!uri) return fehlschlag(f.text());
    return uri_oeffnen(uri.get());
  }

  // The file manager's ShowItems, then the portal's OpenDirectory, then the parent folder.
  Ergebnis<void> zeigen(const std::string& pfad) override {
    GFehler f;
    GText uri(g_filename_to_uri(pfad.c_str(), nullptr, f.aus()));
    if (!uri) return fehlschlag(f.text());
    // Without a session bus both D-Bus attempts are skipped and the parent folder is opened; the
    // bus's error is not kept.
    GBesitz<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) {
      const gchar* uris[] = {uri.get(), nullptr};
      GFehler f1;
      // Each D-Bus attempt waits at most 5000 ms, and any failure, including a timeout, falls
      // through to the next way.
      GVariantBesitz r(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                              "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                              "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, f1.aus()));
      if (r) return {};
      // The portal takes the file as a descriptor, not a path; a file that cannot be opened skips
      // the portal.
      int fd = open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        // The handle value 0 in the call's arguments is the index of this single descriptor in the
        // list.
        GBesitz<GUnixFDList> fds(g_unix_fd_list_new_from_array(&fd, 1));
        GVariantBuilder optionen;
        g_variant_builder_init(&optionen, G_VARIANT_TYPE_VARDICT);
        GFehler f2;
        GVariantBesitz r2(g_dbus_connection_call_with_unix_fd_list_sync(
            bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sha{sv})", "", 0, &optionen),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, fds.get(), nullptr, nullptr, f2.aus()));
        if (r2) return {};
      }
    }
    GText eltern(g_path_get_dirname(pfad.c_str()));
    GFehler f3;
    GText eltern_uri(g_filename_to_uri(eltern.get(), nullptr, f3.aus()));
    if (!eltern_uri) return fehlschlag(f3.text());
    return uri_oeffnen(eltern_uri.get());
  }

 private:
  Ergebnis<std::optional<std::string>> dialog(GtkFileChooserAction art, const std::string& titel,
                                              const std::string& knopf, const std::string& ordner,
                                              const std::string& name, bool fragen) {
    // The dialog answers through the main loop; waiting for it there would never end.
    if (im_hauptfaden()) programmfehler(app_.texte().vorsatz + app_.texte().dialog_hauptfaden);
    // The run must outlive this call's lambda, and bei_antwort frees it on the main thread. The
    // future is taken here, before the lambda can run.
    auto* lauf = new Dialoglauf();
    lauf->kein_pfad = &app_.texte().auswahl_kein_pfad;
    auto zukunft = lauf->antwort.get_future();
    // Everything is captured by value, because the lambda runs later on the main thread while this
    // thread blocks on the future below.
    auf_hauptfaden([this, lauf, art, titel, knopf, ordner, name, fragen] {
      // When the main window is not found, the dialog has no parent window.
      Fenster* f = app_.fenster(app_.texte().hauptfenster);
      lauf->dialog = GBesitz<GtkFileChooserNative>(gtk_file_chooser_native_new(
          titel.empty() ? nullptr : titel.c_str(), f ? f->gtk() : nullptr, art, knopf.c_str(),
          app_.texte().knopf_abbrechen.c_str()));
      auto* waehler = GTK_FILE_CHOOSER(lauf->dialog.get());
      if (art == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(waehler, fragen);
      if (!ordner.empty()) gtk_file_chooser_set_current_folder(waehler, ordner.c_str());
      if (!name.empty()) gtk_file_chooser_set_current_name(waehler, name.c_str());
      auto* dialog = GTK_NATIVE_DIALOG(lauf->dialog.get());
      gtk_native_dialog_set_modal(dialog, TRUE);
      // The run becomes the signal's data, and bei_antwort takes ownership of it when the dialog
      // answers.
      g_signal_connect(dialog, "response", G_CALLBACK(bei_antwort), lauf);
      gtk_native_dialog_show(dialog);
    });
    // Blocks until bei_antwort sets the promise on the main thread.
    return zukunft.get();
  }

  Anwendung& app_;
};

// ---- services ----

std::vector<std::string> eigene_argumente() {
  // /proc/self/cmdline holds the arguments separated by NUL bytes. The first one, the program as
  // started, is dropped, so "prog\0-a\0b\0" yields {"-a", "b"}.
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> argumente;
  std::string a;
  while (std::getline(ein, a, '\0')) argumente.push_back(a);
  if (!argumente.empty()) argumente.erase(argumente.begin());
  return argumente;
}

// A holder that runs answers a handover at once; one that is stopped never does.
constexpr gint ANTWORT_MS = 10000;
// An ending holder is gone within its quit budget; this is far beyond it.
constexpr gint64 ABGANG_US = 20 * G_USEC_PER_SEC;
constexpr guint32 NAME_BESETZT = 3;  // RequestName: another connection owns the name
constexpr const char* UEBERNEHMEN = "Uebernehmen";

// Turns the application id into an object path: dots become slashes and dashes become underscores,
// so org.ex-ample.App gives /org/ex_ample/App.
std::string objektpfad(const std::string& kennung) {
  std::string pfad = "/" + kennung;
  for (char& c : pfad)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return pfad;
}

std::string schnittstelle(const std::string& kennung) { return kennung + ".Start"; }

void bei_uebernehmen(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                     GVariant* parameter, GDBusMethodInvocation* aufruf, gpointer app) {
  // Only the handover method is served; any other name gets the D-Bus unknown-method error.
  if (std::string_view(methode) != UEBERNEHMEN) {
    g_dbus_method_invocation_return_error(aufruf, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", methode);
    return;
  }
  // The arguments arrive as (ay aay), as the introspection data in einrichten declares.
  // Bytestrings keep the folder and each argument as raw bytes, without any encoding check.
  std::string arbeitsordner = g_variant_get_bytestring(GVariantBesitz(g_variant_get_child_value(parameter, 0)).get());
  std::vector<std::string> argumente;
  GVariantBesitz liste(g_variant_get_child_value(parameter, 1));
  for (gsize i = 0, n = g_variant_n_children(liste.get()); i < n; ++i)
    argumente.emplace_back(g_variant_get_bytestring(GVariantBesitz(g_variant_get_child_value(liste.get(), i)).get()));
  // The reply is whatever zweitstart_melden decides; false tells the caller that this holder is
  // ending.
  bool angenommen = static_cast<Anwendung*>(app)->zweitstart_melden(argumente, arbeitsordner);
  g_dbus_method_invocation_return_value(aufruf, g_variant_new("(b)", angenommen));
}

// DO_NOT_QUEUE makes a held name answer NAME_BESETZT at once, instead of queueing this connection
// as a waiting owner.
Ergebnis<guint32> name_anfordern(GDBusConnection* bus, const std::string& name) {
  GFehler f;
  GVariantBesitz r(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "RequestName",
                                               g_variant_new("(su)", name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE),
                                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, ANTWORT_MS, nullptr,
                                               f.aus()));
  if (!r) return fehlschlag(f.text());
  guint32 antwort = 0;
  g_variant_get(r.get(), "(u)", &antwort);
  return antwort;
}

// The unique name of the connection that holds `name`, none when nobody does.
std::optional<std::string> inhaber(GDBusConnection* bus, const std::string& name) {
  GVariantBesitz r(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, ANTWORT_MS, nullptr, nullptr));
  // Any failure of the call counts as no holder, including the bus's reply that the name has no
  // owner.
  if (!r) return std::nullopt;
  const gchar* wer = nullptr;
  g_variant_get(r.get(), "(&s)", &wer);
  return std::string(wer);
}

// Wakes a wait of this process whenever the name changes hands. The signals arrive in a context
// of their own, which only the wait runs.
class Namenswache {
 public:
  // The subscription is made while kontext_ is the thread default, so its signals are dispatched
  // only when warten iterates kontext_. Only NameOwnerChanged for name_ is matched, and the flag
  // is freed by the subscription's destroy callback.
  Namenswache(GDBusConnection* bus, std::string name) : bus_(bus), name_(std::move(name)), kontext_(g_main_context_new()) {
    g_main_context_push_thread_default(kontext_);
    abo_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", name_.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flagge) {
          *static_cast<bool*>(flagge) = true;
        },
        gewechselt_, [](gpointer flagge) { delete static_cast<bool*>(flagge); });
    g_main_context_pop_thread_default(kontext_);
  }
  ~Namenswache() {
    g_dbus_connection_signal_unsubscribe(bus_, abo_);
    g_main_context_unref(kontext_);
  }
  Namenswache(const Namenswache&) = delete;
  Namenswache& operator=(const Namenswache&) = delete;

  // True once `alt` no longer holds the name; false when `ende` (monotonic) comes first.
  bool warten(const std::string& alt, gint64 ende) {
    // Each round checks the holder first, so a change that came before the wait is not missed; a
    // name with no owner also counts as changed.
    for (;;) {
      auto jetzt = inhaber(bus_, name_);
      if (!jetzt || *jetzt != alt) return true;
      gint64 rest = ende - g_get_monotonic_time();
      if (rest <= 0) return false;
      *gewechselt_ = false;
      // The timer only wakes the blocking iteration at the deadline. rest is in microseconds, so
      // with 2.5 s left it is 2500000 / 1000 + 1 = 2501 ms, rounded up so it never fires early.
      GSource* uhr = g_timeout_source_new(static_cast<guint>(rest / 1000 + 1));
      g_source_set_callback(uhr, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(uhr, kontext_);
      while (!*gewechselt_ && g_get_monotonic_time() < ende) g_main_context_iteration(kontext_, TRUE);
      g_source_destroy(uhr);
      g_source_unref(uhr);
    }
  }

 private:
  GDBusConnection* bus_;
  std::string name_;
  GMainContext* kontext_;
  bool* gewechselt_ = new bool(false);
  guint abo_ = 0;
};

// angenommen: the holder took the start; geht: it declined or went away; stumm: it gave no answer
// within ANTWORT_MS.
enum class Uebergabe { angenommen, geht, stumm };

// Hands this start to the holder: taken, or the holder is ending (it declined, or left while
// the call was on its way), or it did not answer in time.
Uebergabe uebergeben(GDBusConnection* bus, const std::string& halter, const std::string& kennung) {
  GText ordner(g_get_current_dir());
  GVariantBuilder liste;
  g_variant_builder_init(&liste, G_VARIANT_TYPE("aay"));
  for (const auto& a : eigene_argumente()) g_variant_builder_add_value(&liste, g_variant_new_bytestring(a.c_str()));
  GFehler f;
  // The call goes to the holder's unique name, and NO_AUTO_START keeps the bus from starting a
  // service for it.
  GVariantBesitz r(g_dbus_connection_call_sync(bus, halter.c_str(), objektpfad(kennung).c_str(),
                                               schnittstelle(kennung).c_str(), UEBERNEHMEN,
                                               g_variant_new("(^ayaay)", ordner.get(), &liste), G_VARIANT_TYPE("(b)"),
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, ANTWORT_MS, nullptr, f.aus()));
  // Only a timeout counts as silence; any other error, such as the holder having left, is treated
  // as a holder that is ending.
  if (!r) return g_error_matches(f.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Uebergabe::stumm : Uebergabe::geht;
  gboolean angenommen = FALSE;
  g_variant_get(r.get(), "(b)", &angenommen);
  return angenommen ? Uebergabe::angenommen : Uebergabe::geht;
}

class Einzelinstanz final : public Dienst {
 public:
  explicit Einzelinstanz(Zweitstart z) : zweitstart_(std::move(z)) {}
  // Order matters: the handover object is registered first, then the name is requested. The
  // display is opened and the GApplication registered only once the name is held.
  Ergebnis<void> einrichten(Anwendung& app) override {
    app.dienst_zweitstart(std::move(zweitstart_));
    const std::string kennung = g_application_get_application_id(G_APPLICATION(app.gtk()));
    GFehler f;
    GBesitz<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, f.aus()));
    if (!bus) {
      // Without an address the bus is looked for through the display; when that is what fails,
      // the bus's own error names only the tool that looked.
      auto anzeige = anzeige_oeffnen(app.texte());
      // A display that cannot be opened is reported in place of the bus error.
      if (!anzeige) return anzeige;
      return fehlschlag(f.text());
    }

    // Reachable before the name is ours: a later start may call the moment it sees us hold it.
    // Calls wait for the main loop.
    std::string xml = "<node><interface name='" + schnittstelle(kennung) + "'><method name='" + UEBERNEHMEN +
                      "'><arg type='ay' direction='in'/><arg type='aay' direction='in'/>"
                      "<arg type='b' direction='out'/></method></interface></node>";
    GEigen<GDBusNodeInfo, g_dbus_node_info_unref> knoten(g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
    // Static, because GDBus keeps using the table after this function returns; &app is the
    // handler's data, so the application must outlive the registration.
    static const GDBusInterfaceVTable tabelle = {&bei_uebernehmen, nullptr, nullptr, {}};
    // interfaces[0] is the single interface in the XML built above.
    if (!g_dbus_connection_register_object(bus.get(), objektpfad(kennung).c_str(), knoten.get()->interfaces[0],
                                           &tabelle, &app, nullptr, f.aus()))
      return fehlschlag(f.text());

    // The watch is created before the first request, so a change of holder between the request and
    // the wait still sets its flag.
    Namenswache wache(bus.get(), kennung);
    // One deadline bounds the whole loop, however many holders decline in turn.
    const gint64 ende = g_get_monotonic_time() + ABGANG_US;
    for (;;) {
      auto antwort = name_anfordern(bus.get(), kennung);
      if (!antwort) return fehlschlag(antwort.fehler());
      // Any other answer ends the loop with the name taken to be this connection's.
      if (*antwort != NAME_BESETZT) break;
      // No holder found means the name was released in between, so the loop asks for it again at
      // once.
      if (auto halter = inhaber(bus.get(), kennung)) {
        switch (uebergeben(bus.get(), *halter, kennung)) {
          case Uebergabe::angenommen:
            // Another process holds the name and took this start: leave before any setup.
            g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
          case Uebergabe::stumm:
            return fehlschlag(app.texte().instanz_stumm);
          case Uebergabe::geht:
            if (!wache.warten(*halter, ende)) return fehlschlag(app.texte().instanz_bleibt);
            break;
        }
      }
      // Also bounds repeated rounds in which the name is held but no holder can be found.
      if (g_get_monotonic_time() >= ende) return fehlschlag(app.texte().instanz_bleibt);
    }

    // The name is this process's; the application's own request finds it so and goes on as
    // its holder. From here on the toolkit needs its display.
    auto anzeige = anzeige_oeffnen(app.texte());
    if (!anzeige) return anzeige;
    if (!g_application_register(G_APPLICATION(app.gtk()), nullptr, f.aus())) return fehlschlag(f.text());
    // A registration that comes out remote means another process holds the name after all, which
    // is reported as the holder staying.
    if (g_application_get_is_remote(G_APPLICATION(app.gtk()))) return fehlschlag(app.texte().instanz_bleibt);
    return {};
  }

 private:
  Zweitstart zweitstart_;
};

}  // namespace

std::unique_ptr<Systemdienste> systemdienste_erstellen(Anwendung& app) { return std::make_unique<GtkSystemdienste>(app); }

std::unique_ptr<Dienst> einzelinstanz(Zweitstart zweitstart) { return std::make_unique<Einzelinstanz>(std::move(zweitstart)); }

}  // namespace kelbo::rahmen

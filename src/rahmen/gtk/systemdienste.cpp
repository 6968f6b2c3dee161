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

struct Dialoglauf {
  std::promise<Ergebnis<std::optional<std::string>>> antwort;
  GBesitz<GtkFileChooserNative> dialog;
};

// The dialog's run ends here, and with it the dialog.
void bei_antwort(GtkNativeDialog* d, gint antwort, gpointer daten) {
  std::unique_ptr<Dialoglauf> lauf(static_cast<Dialoglauf*>(daten));
  Ergebnis<std::optional<std::string>> ergebnis = std::optional<std::string>();
  if (antwort == GTK_RESPONSE_ACCEPT) {
    GText datei(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
    if (datei)
      ergebnis = std::optional<std::string>(datei.get());
    else
      ergebnis = fehlschlag("Die Auswahl ist kein Pfad auf diesem Rechner");
  }
  lauf->antwort.set_value(std::move(ergebnis));
}

Ergebnis<void> uri_oeffnen(const std::string& uri) {
  GFehler f;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, f.aus())) return fehlschlag(f.text());
  return {};
}

class GtkSystemdienste final : public Systemdienste {
 public:
  explicit GtkSystemdienste(Anwendung& app) : app_(app) {}

  Ergebnis<std::optional<std::string>> speichern_dialog(const SpeicherAnfrage& anfrage) override {
    return dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "", "_Speichern", anfrage.ordner, anfrage.name,
                  anfrage.ueberschreiben_fragen);
  }

  Ergebnis<std::optional<std::string>> ordner_dialog(const OrdnerAnfrage& anfrage) override {
    return dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, anfrage.titel, "_Auswählen", anfrage.ordner, "", false);
  }

  Ergebnis<void> adresse_oeffnen(const std::string& adresse) override {
    return uri_oeffnen(adresse);
  }

  Ergebnis<void> datei_oeffnen(const std::string& pfad) override {
    GFehler f;
    GText uri(g_filename_to_uri(pfad.c_str(), nullptr, f.aus()));
    if (!uri) return fehlschlag(f.text());
    return uri_oeffnen(uri.get());
  }

  // The file manager's ShowItems, then the portal's OpenDirectory, then the parent folder.
  Ergebnis<void> zeigen(const std::string& pfad) override {
    GFehler f;
    GText uri(g_filename_to_uri(pfad.c_str(), nullptr, f.aus()));
    if (!uri) return fehlschlag(f.text());
    GBesitz<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) {
      const gchar* uris[] = {uri.get(), nullptr};
      GFehler f1;
      GVariantBesitz r(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                              "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                              "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, f1.aus()));
      if (r) return {};
      int fd = open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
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
  Ergebnis<std::optional<std::string>> dialog(GtkFileChooserAction art, const std::string& titel, const char* knopf,
                                              const std::string& ordner, const std::string& name, bool fragen) {
    // The dialog answers through the main loop; waiting for it there would never end.
    if (im_hauptfaden()) programmfehler(app_.texte().vorsatz + "Dateidialog auf dem Hauptfaden angefordert");
    auto* lauf = new Dialoglauf();
    auto zukunft = lauf->antwort.get_future();
    auf_hauptfaden([this, lauf, art, titel, knopf, ordner, name, fragen] {
      Fenster* f = app_.fenster(app_.texte().hauptfenster);
      lauf->dialog = GBesitz<GtkFileChooserNative>(gtk_file_chooser_native_new(
          titel.empty() ? nullptr : titel.c_str(), f ? f->gtk() : nullptr, art, knopf, "_Abbrechen"));
      auto* waehler = GTK_FILE_CHOOSER(lauf->dialog.get());
      if (art == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(waehler, fragen);
      if (!ordner.empty()) gtk_file_chooser_set_current_folder(waehler, ordner.c_str());
      if (!name.empty()) gtk_file_chooser_set_current_name(waehler, name.c_str());
      auto* dialog = GTK_NATIVE_DIALOG(lauf->dialog.get());
      gtk_native_dialog_set_modal(dialog, TRUE);
      g_signal_connect(dialog, "response", G_CALLBACK(bei_antwort), lauf);
      gtk_native_dialog_show(dialog);
    });
    return zukunft.get();
  }

  Anwendung& app_;
};

// ---- services ----

std::vector<std::string> eigene_argumente() {
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> argumente;
  std::string a;
  while (std::getline(ein, a, '\0')) argumente.push_back(a);
  if (!argumente.empty()) argumente.erase(argumente.begin());
  return argumente;
}

void bei_zweitstart(GSimpleAction*, GVariant* parameter, gpointer app) {
  std::string arbeitsordner = g_variant_get_bytestring(GVariantBesitz(g_variant_get_child_value(parameter, 0)).get());
  std::vector<std::string> argumente;
  GVariantBesitz liste(g_variant_get_child_value(parameter, 1));
  for (gsize i = 0, n = g_variant_n_children(liste.get()); i < n; ++i)
    argumente.emplace_back(g_variant_get_bytestring(GVariantBesitz(g_variant_get_child_value(liste.get(), i)).get()));
  static_cast<Anwendung*>(app)->zweitstart_melden(argumente, arbeitsordner);
}

class Einzelinstanz final : public Dienst {
 public:
  explicit Einzelinstanz(Zweitstart z) : zweitstart_(std::move(z)) {}
  Ergebnis<void> einrichten(Anwendung& app) override {
    app.dienst_zweitstart(std::move(zweitstart_));
    GBesitz<GSimpleAction> aktion(g_simple_action_new("zweitstart", G_VARIANT_TYPE("(ayaay)")));
    g_signal_connect(aktion.get(), "activate", G_CALLBACK(bei_zweitstart), &app);
    g_action_map_add_action(G_ACTION_MAP(app.gtk()), G_ACTION(aktion.get()));

    GFehler f;
    if (!g_application_register(G_APPLICATION(app.gtk()), nullptr, f.aus())) return fehlschlag(f.text());
    if (!g_application_get_is_remote(G_APPLICATION(app.gtk()))) return {};

    // Another process holds the name: hand it this start and leave before any setup.
    GText ordner(g_get_current_dir());
    GVariantBuilder liste;
    g_variant_builder_init(&liste, G_VARIANT_TYPE("aay"));
    for (const auto& a : eigene_argumente()) g_variant_builder_add_value(&liste, g_variant_new_bytestring(a.c_str()));
    g_action_group_activate_action(G_ACTION_GROUP(app.gtk()), "zweitstart",
                                   g_variant_new("(^ayaay)", ordner.get(), &liste));
    GBesitz<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }

 private:
  Zweitstart zweitstart_;
};

}  // namespace

std::unique_ptr<Systemdienste> systemdienste_erstellen(Anwendung& app) { return std::make_unique<GtkSystemdienste>(app); }

std::unique_ptr<Dienst> einzelinstanz(Zweitstart zweitstart) { return std::make_unique<Einzelinstanz>(std::move(zweitstart)); }

}  // namespace kelbo::rahmen

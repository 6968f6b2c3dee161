#include "rahmen/gtk/anwendung.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "grund/meldung.hpp"
#include "grund/url.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/webspeicher.hpp"
#include "rahmen/gtk/direkt.hpp"
#include "rahmen/gtk/fenster.hpp"
#include "rahmen/gtk/gbesitz.hpp"
#include "rahmen/gtk/hauptfaden.hpp"
#include "rahmen/gtk/kanalprotokoll.hpp"
#include "rahmen/kern/bruecke.hpp"
#include "rahmen/gtk/schemaantwort.hpp"
#include "rahmen/gtk/symbol.hpp"
#include "rahmen/gtk/systemdienste.hpp"

namespace kelbo::rahmen {

namespace {

std::atomic<bool> schleife_vorbei{false};
// Events sent from any thread and not yet handed to the windows. Static like the flag above: a
// worker may still answer a call while the process ends.
std::atomic<int> ereignisse_unterwegs{0};

// The one-shot resolver of a call over either transport: the answer is encoded on the answering
// thread and handed to its transport on the main thread, or from the answering thread itself.
class Brueckenaufloeser final : public Aufloeser {
 public:
  // With `jeder_faden`, the answer goes from the thread that has it, unless events are still on
  // their way to the main thread: then it goes behind them, so that the page sees them first.
  // `ohne_antwort` lives as long as the process.
  Brueckenaufloeser(Antwortweg weg, bool jeder_faden, const std::string& ohne_antwort)
      : weg_(std::move(weg)), jeder_faden_(jeder_faden), ohne_antwort_(&ohne_antwort) {}
  ~Brueckenaufloeser() override {
    if (!fertig_.load()) erledigen(fehlschlag(*ohne_antwort_));
  }
  void erledigen(Ergebnis<Antwort> ergebnis) override {
    if (fertig_.exchange(true)) return;
    if (jeder_faden_ && ereignisse_unterwegs.load() == 0) return weg_(antwort_bauen(std::move(ergebnis)));
    auto antwort = std::make_shared<Brueckenantwort>(antwort_bauen(std::move(ergebnis)));
    auf_hauptfaden([weg = std::move(weg_), antwort] { weg(std::move(*antwort)); });
  }

 private:
  Antwortweg weg_;
  bool jeder_faden_;
  const std::string* ohne_antwort_;
  std::atomic<bool> fertig_{false};
};

void bei_bruecke(WebKitURISchemeRequest* anfrage, gpointer app) {
  static_cast<Anwendung*>(app)->bruecke_anfrage(anfrage);
}

void bei_asset(WebKitURISchemeRequest* anfrage, gpointer app) {
  const auto& k = static_cast<Anwendung*>(app)->kontext();
  std::string uri = webkit_uri_scheme_request_get_uri(anfrage);
  std::string praefix = std::string(ASSET_URSPRUNG) + "/";
  const char* pfad = webkit_uri_scheme_request_get_path(anfrage);
  Ergebnis<AssetAntwort> a = fehlschlag(ASSET_NICHT_GEFUNDEN);
  if (uri == ASSET_URSPRUNG || uri.rfind(praefix, 0) == 0)
    a = asset_ausliefern(k.assets, k.richtlinie, pfad ? pfad : "/");
  if (!a) {
    GFehler f(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, a.fehler().c_str()));
    webkit_uri_scheme_request_finish_error(anfrage, f.get());
    return;
  }
  Brueckenantwort b;
  b.art = a->inhaltstyp;
  b.koerper = std::move(a->inhalt);
  if (a->sicherheitsrichtlinie)
    antwort_senden(anfrage, std::move(b), "", "Content-Security-Policy", a->sicherheitsrichtlinie->c_str());
  else
    antwort_senden(anfrage, std::move(b), "");
}

void bei_aktivierung(GApplication*, gpointer app) { static_cast<Anwendung*>(app)->aktiviert(); }

#if KELBO_AUTOMATION
WebKitWebView* ansicht_fuer_automation(WebKitAutomationSession*, gpointer daten) {
  auto* app = static_cast<Anwendung*>(daten);
  Fenster* f = app->fenster(app->texte().hauptfenster);
  return f ? f->ansicht() : nullptr;
}
void automation_gestartet(WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer daten) {
  auto* app = static_cast<Anwendung*>(daten);
  GEigen<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app->texte().automation.c_str());
  const auto& p = app->kontext().paket;
  webkit_application_info_set_version(info.get(), p.version.major, p.version.minor, p.version.patch);
  webkit_automation_session_set_application_info(sitzung, info.get());
  g_signal_connect(sitzung, "create-web-view", G_CALLBACK(ansicht_fuer_automation), app);
}
#endif

}  // namespace

// ---- builder ----

Ergebnis<void> anzeige_oeffnen(const Rahmentexte& texte) {
  // Registering the application initialises the toolkit, which ends the process without a display.
  if (gtk_init_check(nullptr, nullptr)) return {};
  const char* name = gdk_get_display_arg_name();
  if (!name) name = g_getenv("WAYLAND_DISPLAY");
  if (!name || !*name) name = g_getenv("DISPLAY");
  return fehlschlag(name && *name ? texte.keine_anzeige + " (" + name + ")" : texte.keine_anzeige);
}

Bauplan::Bauplan(std::string schluessel) : schluessel_(std::move(schluessel)) {}

Bauplan& Bauplan::dienst(std::unique_ptr<Dienst> d) {
  dienste_.push_back(std::move(d));
  return *this;
}
Bauplan& Bauplan::invoke_handler(Befehlsweiche weiche) {
  weiche_ = std::move(weiche);
  return *this;
}
Bauplan& Bauplan::datei_handler(Dateiweg weg) {
  dateiweg_ = std::move(weg);
  return *this;
}
Bauplan& Bauplan::texte(Rahmentexte texte) {
  texte_ = std::move(texte);
  return *this;
}
Bauplan& Bauplan::setup(Einrichtung einrichtung) {
  einrichtung_ = std::move(einrichtung);
  return *this;
}

Ergebnis<Anwendung*> Bauplan::bauen(Anwendungskontext kontext) {
  hauptfaden_festlegen();
  // Never destroyed: threads that outlive the loop still reach it until the process exits.
  auto* app = new Anwendung();
  app->kontext_ = std::move(kontext);
  app->schluessel_ = std::move(schluessel_);
  app->weiche_ = std::move(weiche_);
  app->dateiweg_ = std::move(dateiweg_);
  app->texte_ = std::move(texte_);
  app->einrichtung_ = std::move(einrichtung_);
  // The icon is part of the build; one that does not decode is a broken build.
  if (!app->kontext_.fenstersymbol.empty()) {
    auto bild = png_bild(app->kontext_.fenstersymbol);
    if (!bild) programmfehler("window icon: " + bild.fehler());
    app->symbol_ = std::move(bild).wert();
  }
  // No argument reaches the toolkit, so it learns the program's name here (window class).
  g_set_prgname(app->kontext_.paket.paketname.c_str());
  g_set_application_name(app->kontext_.produkt.c_str());
  app->gtk_ = gtk_application_new(app->kontext_.kennung.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The desktop session's quit request arrives as query-end only for a registered application.
  g_object_set(app->gtk_, "register-session", TRUE, nullptr);
  app->systemdienste_ = systemdienste_erstellen(*app);
  for (auto& d : dienste_) {
    auto r = d->einrichten(*app);
    if (!r) return std::move(r).fehler_nehmen();
  }
  if (!g_application_get_is_registered(G_APPLICATION(app->gtk_))) {
    auto anzeige = anzeige_oeffnen(app->texte_);
    if (!anzeige) return std::move(anzeige).fehler_nehmen();
    GFehler f;
    if (!g_application_register(G_APPLICATION(app->gtk_), nullptr, f.aus())) return fehlschlag(f.text());
  }
  app->verzeichnisse_ = verzeichnisse_ermitteln();
  app->webkontext_bauen();
  return app;
}

// ---- the application ----

void Anwendung::webkontext_bauen() {
  auto daten = webspeicher_daten(verzeichnisse_);
  auto cache = webspeicher_cache(verzeichnisse_);
  GBesitz<WebKitWebsiteDataManager> dm;
  if (daten && cache)
    dm = GBesitz<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", daten->c_str(), "base-cache-directory", cache->c_str(), nullptr));
  else if (daten)
    dm = GBesitz<WebKitWebsiteDataManager>(
        webkit_website_data_manager_new("base-data-directory", daten->c_str(), nullptr));
  else
    dm = GBesitz<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  webkontext_ = webkit_web_context_new_with_website_data_manager(dm.get());
  direkt_einrichten(webkontext_, schluessel_, texte_);

  webkit_web_context_register_uri_scheme(webkontext_, ASSET_SCHEMA, &bei_asset, this, nullptr);
  webkit_web_context_register_uri_scheme(webkontext_, BRUECKE_SCHEMA, &bei_bruecke, this, nullptr);
  WebKitSecurityManager* s = webkit_web_context_get_security_manager(webkontext_);
  for (const char* schema : {ASSET_SCHEMA, BRUECKE_SCHEMA}) {
    webkit_security_manager_register_uri_scheme_as_secure(s, schema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(s, schema);
  }
#if KELBO_AUTOMATION
  webkit_web_context_set_automation_allowed(webkontext_, TRUE);
  g_signal_connect(webkontext_, "automation-started", G_CALLBACK(automation_gestartet), this);
#endif
}

Systemdienste& Anwendung::dienste() { return *systemdienste_; }

Ergebnis<Fenster*> Anwendung::fenster_erstellen(Fensterplan plan) {
  if (!im_hauptfaden()) programmfehler(texte_.vorsatz + texte_.fenster_nebenfaden);
  if (fenster(plan.label)) return fehlschlag("a window with the label `" + plan.label + "` already exists");
  if (fenster_.empty()) symbol_setzen();
  fenster_.push_back(std::make_unique<Fenster>(*this, std::move(plan)));
  return fenster_.back().get();
}

void Anwendung::symbol_setzen() {
  if (symbol_) gtk_window_set_default_icon(symbol_.get());
}

Fenster* Anwendung::fenster(std::string_view label) {
  for (auto& f : fenster_)
    if (f->label() == label && f->gtk()) return f.get();
  return nullptr;
}

void Anwendung::aktiviert() {
  if (eingerichtet_) return;
  eingerichtet_ = true;
  auto r = einrichtung_ ? einrichtung_(*this) : Ergebnis<void>{};
  if (!r) {
    std::fprintf(stderr, "%s\n", r.fehler().c_str());
    std::fflush(stderr);
    std::abort();
  }
}

Laufentscheid Anwendung::laufereignis(const Laufereignis& e) {
  return haken_ ? haken_(*this, e) : Laufentscheid::durchlassen;
}

bool Anwendung::verlassen(int code) {
  if (schleife_vorbei.load()) return false;
  // Never at once: a command that asks for the exit (beenden_bereit) still answers its call from
  // the window that leaving destroys.
  spaeter_auf_hauptfaden([this, code] {
    Laufereignis e;
    e.art = Laufart::verlassen_angefragt;
    e.code = code;
    laufereignis(e);
    beenden_ausfuehren(code);
  });
  return true;
}

void Anwendung::beenden_ausfuehren(int code) {
  if (beendet_) return;
  beendet_ = true;
  ausgangscode_ = code;
  for (auto& f : fenster_) f->zerstoeren();
  g_application_quit(G_APPLICATION(gtk_));
}

void Anwendung::senden(const std::string& name, const Json& nutzlast) {
  ++ereignisse_unterwegs;
  auf_hauptfaden([this, name, nutzlast] {
    for (auto& f : fenster_) f->ausloesen(name, nutzlast);
    --ereignisse_unterwegs;
  });
}

bool Anwendung::zweitstart_melden(const std::vector<std::string>& argumente, const std::string& ordner) {
  if (beendet_) return false;
#if KELBO_AUTOMATION
  ++zweitstarts_;
#endif
  return zweitstart_ ? zweitstart_(*this, argumente, ordner) : true;
}

namespace {
void bei_sitzungsende(GtkApplication* gtk, gpointer daten) {
  auto* app = static_cast<Anwendung*>(daten);
  Laufereignis e;
  e.art = Laufart::verlassen_angefragt;
  if (app->laufereignis(e) == Laufentscheid::zurueckhalten) {
    Fenster* f = app->fenster(app->texte().hauptfenster);
    gtk_application_inhibit(gtk, f ? f->gtk() : nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                            app->texte().abmeldegrund.c_str());
  }
}
}  // namespace

void Anwendung::laufen(Laufhaken haken) {
  haken_ = std::move(haken);
  g_signal_connect(gtk_, "activate", G_CALLBACK(bei_aktivierung), this);
  g_signal_connect(gtk_, "query-end", G_CALLBACK(bei_sitzungsende), this);
  int status = g_application_run(G_APPLICATION(gtk_), 0, nullptr);
  schleife_vorbei.store(true);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run: leave without static destructors.
  _exit(beendet_ ? ausgangscode_ : status);
}

// ---- the bridge ----

namespace {

std::string kopf_wert(SoupMessageHeaders* h, const char* name) {
  const char* w = h ? soup_message_headers_get_one(h, name) : nullptr;
  return w ? w : "";
}

// A body that cannot be read whole is refused rather than handed on cut short.
Ergebnis<Bytes> strom_lesen(GInputStream* strom, const std::string& unlesbar) {
  Bytes alles;
  if (!strom) return alles;
  // Read straight into the growing buffer: file contents of many MiB arrive here, but most bodies
  // are a few bytes of JSON, which a first piece of a mebibyte would have to clear and give back.
  constexpr std::size_t ERSTES = 16 << 10, GROESSTES = 1 << 20;
  for (;;) {
    std::size_t alt = alles.size();
    std::size_t stueck = std::clamp(alt, ERSTES, GROESSTES);
    alles.resize(alt + stueck);
    GFehler f;
    gssize n = g_input_stream_read(strom, alles.data() + alt, stueck, nullptr, f.aus());
    if (n < 0) return fehlschlag(einsetzen(unlesbar, {f.text()}));
    alles.resize(alt + static_cast<std::size_t>(n));
    if (n == 0) return alles;
  }
}

// What the request says: its method, path and headers; the body is read only when asked for.
Brueckenanfrage anfrage_auslesen(WebKitURISchemeRequest* anfrage, SoupMessageHeaders* kopf) {
  const char* methode = webkit_uri_scheme_request_get_http_method(anfrage);
  const char* pfad = webkit_uri_scheme_request_get_path(anfrage);
  Brueckenanfrage a;
  a.methode = methode ? methode : "GET";
  a.pfad = pfad ? pfad : "";
  if (kopf) {
    soup_message_headers_foreach(
        kopf,
        [](const char* name, const char* wert, gpointer v) {
          static_cast<decltype(a.kopfzeilen)*>(v)->emplace_back(name, wert);
        },
        &a.kopfzeilen);
  }
  return a;
}

// `unlesbar` lives as long as the process.
Koerperleser koerper_leser(WebKitURISchemeRequest* anfrage, const std::string& unlesbar) {
  return [anfrage, &unlesbar]() {
    GBesitz<GInputStream> strom(webkit_uri_scheme_request_get_http_body(anfrage));
    return strom_lesen(strom.get(), unlesbar);
  };
}

// The origin of an address as a request's Origin header names it: scheme, host and a port
// that is not the default; "null" for an address without a host.
std::string ursprung_von(const std::string& adresse) {
  auto url = url_parsen(adresse);
  if (!url || !url->host) return "null";
  std::string r = url->schema + "://" + *url->host;
  if (url->port) r += ":" + std::to_string(*url->port);
  return r;
}

bool ist_vorabfrage(WebKitURISchemeRequest* anfrage) {
  const char* methode = webkit_uri_scheme_request_get_http_method(anfrage);
  return methode && std::string_view(methode) == "OPTIONS";
}

}  // namespace

void Anwendung::bruecke_anfrage(void* roh) {
  auto* anfrage = static_cast<WebKitURISchemeRequest*>(roh);
  SoupMessageHeaders* kopf = webkit_uri_scheme_request_get_http_headers(anfrage);
  std::string ursprung = kopf_wert(kopf, "Origin");
  if (ist_vorabfrage(anfrage))
    return vorabfrage_beantworten(anfrage, ursprung, kopf_wert(kopf, "Access-Control-Request-Headers"));

  Brueckenanfrage a = anfrage_auslesen(anfrage, kopf);
  Koerperleser koerper = koerper_leser(anfrage, texte_.koerper_unlesbar);
#if KELBO_AUTOMATION
  if (testweg_bedienen(anfrage, a.pfad, ursprung, koerper)) return;
#endif

  auto halt = std::make_shared<GBesitz<WebKitURISchemeRequest>>(GBesitz<WebKitURISchemeRequest>::teilen(anfrage));
  aufruf_zustellen(anfrage_annehmen(std::move(a), schluessel_, koerper), webkit_uri_scheme_request_get_web_view(anfrage),
                   ursprung, [halt, ursprung](Brueckenantwort b) { antwort_senden(halt->get(), std::move(b), ursprung); });
}

Ergebnis<Fenster*> Anwendung::zulassen(const Gelesen& g, WebKitWebView* ansicht, const std::string& ursprung,
                                       Brueckenantwort& ablehnung) {
  if (g.ablehnung != Ablehnung::keine) {
    int status = g.ablehnung == Ablehnung::schluessel ? 403 : g.ablehnung == Ablehnung::methode ? 405 : 400;
    ablehnung = ablehnung_bauen(status, g.text);
    return fehlschlag(g.text);
  }
  // The page is the one the view committed, as this side saw it: the web process can put any
  // Origin into a request, so that header can only refuse, never admit.
  Fenster* f = Fenster::von_ansicht(ansicht);
  std::string seite = f ? f->seite() : "";
  Aufrufer aufrufer;
  aufrufer.fenster = f ? std::string_view(f->label()) : std::string_view();
  aufrufer.webansicht = aufrufer.fenster;
  if (!seite.empty()) aufrufer.seite = seite;
  bool passt = f && (ursprung.empty() || ursprung == ursprung_von(seite));
  Ergebnis<void> z = passt ? zulassung_pruefen(kontext_.berechtigungen, g.aufruf.befehl, aufrufer)
                           : Ergebnis<void>(fehlschlag("Command " + g.aufruf.befehl + " not allowed by ACL"));
  if (!z) {
    ablehnung = ablehnung_bauen(400, z.fehler());
    return fehlschlag(z.fehler());
  }
  return f;
}

void Anwendung::aufruf_zustellen(Gelesen g, WebKitWebView* ansicht, const std::string& ursprung, Antwortweg weg) {
  Brueckenantwort ablehnung;
  auto f = zulassen(g, ansicht, ursprung, ablehnung);
  if (!f) return weg(std::move(ablehnung));
  aufruf_verteilen(**f, std::move(g.aufruf), std::move(weg));
}

void Anwendung::aufruf_verteilen(Fenster& f, Aufruf aufruf, Antwortweg weg, bool jeder_faden) {
  Ergebnis<Antwort> sofort = Json();
  if (ereignisbefehl(f.abonnements(), aufruf, sofort)) return weg(antwort_bauen(std::move(sofort)));
  std::string befehl = aufruf.befehl;
#if KELBO_AUTOMATION
  ++verteilt_;
  ++verteilt_je_[befehl];
#endif
  auto aufloeser = std::make_shared<Brueckenaufloeser>(std::move(weg), jeder_faden, texte_.ohne_antwort);
  if (!weiche_ || !weiche_(*this, std::move(aufruf), aufloeser))
    aufloeser->erledigen(fehlschlag("Command " + befehl + " not found"));
}

}  // namespace kelbo::rahmen

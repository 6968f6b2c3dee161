#include "navigation/navigation.hpp"

#include <string>

#include "grund/ascii.hpp"
#include "grund/einstellungen.hpp"
#include "grund/prozent.hpp"
#include "rahmen/kern/dienste.hpp"

namespace kelbo {

namespace {

// Some mail programs attach any local file that a mail address names in "attach" or
// "attachment"; a page must not be able to send the user's files that way.
bool ist_anhang(std::string_view parameter) {
  std::string name = ascii_klein(prozent_dekodieren(parameter.substr(0, parameter.find('='))));
  return name == "attach" || name == "attachment";
}

// The address as handed to the system: serialised, a mail address without attachments.
std::string nach_aussen(Url url) {
  if (url.schema == "mailto" && url.abfrage) {
    std::string rest;
    bool leer = true;
    std::string_view abfrage = *url.abfrage;
    for (std::size_t anfang = 0;;) {
      std::size_t ende = abfrage.find('&', anfang);
      std::string_view parameter = abfrage.substr(anfang, ende == std::string_view::npos ? ende : ende - anfang);
      if (!ist_anhang(parameter)) {
        if (!leer) rest += '&';
        rest += parameter;
        leer = false;
      }
      if (ende == std::string_view::npos) break;
      anfang = ende + 1;
    }
    if (leer)
      url.abfrage.reset();
    else
      url.abfrage = std::move(rest);
  }
  return url.serialisieren();
}

}  // namespace

bool ist_intern(const Url& url) {
  const std::string& s = url.schema;
  if (s == "blob" || s == "data" || s == "about") return true;
  if (!url.host) return false;
  const std::string& h = *url.host;
  if (s == ASSET_SCHEMA) return h == ASSET_HOST;
  // Nothing of the application is served over http on this platform: a server on
  // ASSET_SCHEMA ".localhost" is any local user's, and goes to the browser like every web page.
  // Of the backend only its https pages stay: whoever sits on the way of a plain http answer
  // could redirect the window into a local file, and the engine ends the page's web process
  // over that before any policy is asked.
  if (s == "https") return h == einstellung::backend_host;
  return false;
}

bool extern_erlaubt(const Url& url) {
  return url.schema == "http" || url.schema == "https" || url.schema == "mailto";
}

bool ist_intern(std::string_view adresse) {
  auto url = url_parsen(adresse);
  return url && ist_intern(*url);
}

bool extern_erlaubt(std::string_view adresse) {
  auto url = url_parsen(adresse);
  return url && extern_erlaubt(*url);
}

bool on_navigation(std::string_view adresse, Systemdienste& dienste) {
  auto url = url_parsen(adresse);
  if (!url) return false;
  if (ist_intern(*url)) return true;
  if (extern_erlaubt(*url)) (void)dienste.adresse_oeffnen(nach_aussen(*url));
  return false;
}

bool on_new_window(std::string_view adresse, Systemdienste& dienste) {
  auto url = url_parsen(adresse);
  if (url && !ist_intern(*url) && extern_erlaubt(*url)) (void)dienste.adresse_oeffnen(nach_aussen(*url));
  return false;
}

rahmen::Anfrageentscheid permission_hook(rahmen::Anfrageart art) {
  return art == rahmen::Anfrageart::mikrofon ? rahmen::Anfrageentscheid::erlauben : rahmen::Anfrageentscheid::standard;
}

Ergebnis<void> extern_oeffnen(std::string_view adresse, Systemdienste& dienste) {
  auto url = url_parsen(adresse);
  if (!url) return std::move(url).fehler_nehmen();
  if (!extern_erlaubt(*url)) return fehlschlag("Diese Adresse öffnet Kelbo nicht");
  return dienste.adresse_oeffnen(nach_aussen(*url));
}

}  // namespace kelbo

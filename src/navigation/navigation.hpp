#pragma once
// What may be shown in window `main`, what is handed to the system's default handler and what
// is refused. Plain functions over the address text; the display layer only wires the web
// view's signals to them. All of them are called on the main thread and keep no state.
#include <string_view>

#include "grund/ergebnis.hpp"
#include "rahmen/kern/anfrageart.hpp"
#include "rahmen/kern/assets.hpp"
#include "rahmen/kern/aufruf.hpp"
#include "grund/url.hpp"

namespace kelbo {

class Systemdienste;

// The address belongs in the window: the asset origin (ASSET_SCHEMA with ASSET_HOST), https of
// the hosted backend's host, and blob:, data:, about:. The text overload parses without a base
// and answers false for an address that does not parse.
bool ist_intern(const Url& url);
bool ist_intern(std::string_view adresse);

// The address may be handed to the system's default handler: http, https, mailto. Every hand-over
// passes the parsed address's serialisation, a mail address without its "attach" and
// "attachment" parameters (names compared percent-decoded, letter case ignored).
bool extern_erlaubt(const Url& url);
bool extern_erlaubt(std::string_view adresse);

// Navigation policy decision of window `main` (every navigation action, frames included; not
// new-window actions). Pass the request's URI. true: let the navigation go on (use the
// decision); false: ignore the decision. An external address has been handed to
// `dienste.adresse_oeffnen` already when this returns false; its failure is dropped.
bool on_navigation(std::string_view adresse, Systemdienste& dienste);

// New-window policy decision and the web view's "create" request of window `main`. Hands an
// external, non-internal address to the system, then always answers false: ignore the
// decision, return no web view. Never creates a window.
bool on_new_window(std::string_view adresse, Systemdienste& dienste);

// Microphone: erlauben; every other kind: standard. For an audio+video request the display
// layer asks for `mikrofon` and `kamera`; it allows only when both answer erlauben and leaves
// the request to the engine otherwise.
rahmen::Anfrageentscheid permission_hook(rahmen::Anfrageart art);

// Hands the address to the system: the parser's text, "Diese Adresse öffnet
// Kelbo nicht", or the opener's error text.
Ergebnis<void> extern_oeffnen(std::string_view adresse, Systemdienste& dienste);

}  // namespace kelbo

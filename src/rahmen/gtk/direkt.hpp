#pragma once
// The native end of the web-process extension: every command of the asset origin's main frame on
// a channel that each page opens with one user message, file contents moved as descriptors.
#include <cstdint>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kelbo::rahmen {

class Anwendung;
class Fenster;
struct Rahmentexte;

// Points the web context at the extension found from the program's own place, or says on standard
// error that it is missing. The invoke key goes with its initialisation data.
void direkt_einrichten(WebKitWebContext* kontext, const std::string& schluessel, const Rahmentexte& texte);
// Serves the extension's channels of this view; channels and transfers still open when its web
// process ends or the view goes away are given up.
void direkt_anschliessen(Anwendung& app, Fenster& fenster, WebKitWebView* ansicht);
// Runs the script of an event for the page's listeners through the view's live channel, behind
// the answers sent before it; false when the view has none.
bool direkt_ausloesen(WebKitWebView* ansicht, const std::string& skript);
#if KELBO_AUTOMATION
// Test builds: how long a hand-over may stay open, in milliseconds; 0 gives back the real bound.
void direkt_frist_setzen(std::int64_t ms);
#endif

}  // namespace kelbo::rahmen

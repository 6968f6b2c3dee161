#pragma once
// The native end of the web-process extension: every command of the asset origin's main frame on
// a channel that each page opens with one user message, file contents moved as descriptors.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kelbo::rahmen {

class Anwendung;
class Fenster;

// Points the web context at the extension: the build tree's copy for a program run from the
// build tree, the installed one otherwise. The invoke key goes with its initialisation data.
void direkt_einrichten(WebKitWebContext* kontext, const std::string& schluessel);
// Serves the extension's channels of this view; channels and transfers still open when its web
// process ends or the view goes away are given up.
void direkt_anschliessen(Anwendung& app, Fenster& fenster, WebKitWebView* ansicht);
// Runs the script of an event for the page's listeners through the view's newest channel, behind
// the answers sent before it; false when the view has none.
bool direkt_ausloesen(WebKitWebView* ansicht, const std::string& skript);

}  // namespace kelbo::rahmen

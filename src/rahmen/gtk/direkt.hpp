#pragma once
// The native end of the web-process extension: every command of the asset origin's main frame in
// user messages, file contents moved as descriptors.
#include <functional>
#include <memory>
#include <string>

#include "rahmen/kern/aufruf.hpp"
#include "rahmen/kern/weitergabe.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace kelbo::rahmen {

class Anwendung;
class Fenster;

// True when it takes the call (moved out; the answer then goes to the target), false for a name
// that is not its own (the call is left as it was).
using Direktweiche = std::function<bool(Anwendung&, Aufruf&, std::shared_ptr<Weitergabeziel>)>;
// Set once before the application is built.
void direktweiche_setzen(Direktweiche weiche);

// Points the web context at the extension: the build tree's copy for a program run from the
// build tree, the installed one otherwise. The invoke key goes with its initialisation data.
void direkt_einrichten(WebKitWebContext* kontext, const std::string& schluessel);
// Serves the extension's messages of this view; transfers still open when its web process ends
// or the view goes away are given up.
void direkt_anschliessen(Anwendung& app, Fenster& fenster, WebKitWebView* ansicht);

}  // namespace kelbo::rahmen

#pragma once
// The one way from any thread to the main thread. GTK and WebKit objects are touched only there.
#include <functional>

namespace kelbo::rahmen {

// Remembers the calling thread as the main thread; called once before the loop runs.
void hauptfaden_festlegen();
bool im_hauptfaden();

// Runs f on the main thread: at once when called there, else queued to the main loop.
void auf_hauptfaden(std::function<void()> f);

// Runs f from the main loop once what is pending there has run, also when called on the main
// thread: work under way (an answer still being sent) finishes first.
void spaeter_auf_hauptfaden(std::function<void()> f);

}  // namespace kelbo::rahmen

#pragma once
// Start-up: from the entry function to the running main loop.
#include <string>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo::rahmen {
class Anwendung;
struct Rahmentexte;
}

namespace kelbo {

// Assembles and builds the application, then gives the main thread to the main loop.
[[noreturn]] void run();

// The label of the main window, the automation's application name and the framework's messages.
rahmen::Rahmentexte rahmentexte();

// The setup hook: the storage guard, the managed states, the window `main`, SIGTERM.
Ergebnis<void> setup(rahmen::Anwendung& app);

// A later start of the program: bring the window to the front; the arguments are not used.
void second_instance_callback(rahmen::Anwendung& app, const std::vector<std::string>& argumente,
                              const std::string& arbeitsordner);

}  // namespace kelbo

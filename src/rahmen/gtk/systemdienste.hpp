#pragma once
#include <memory>

#include "rahmen/kern/dienste.hpp"

namespace kelbo::rahmen {
class Anwendung;
// The system's dialogs and opener over GTK and GIO.
std::unique_ptr<Systemdienste> systemdienste_erstellen(Anwendung& app);
}  // namespace kelbo::rahmen

#pragma once
// The changes of single list entries: remove, rename, remember extra data. Each saves the list
// before it takes the change over; the caller holds `Sperre` shared.
#include <string>

#include "rahmen/kern/aufruf.hpp"
#include "ordnerliste/liste.hpp"

namespace kelbo {

Listenergebnis aus_liste(Liste& liste, const std::string& id);
Listenergebnis umbenennen(Liste& liste, const std::string& id, const std::string& name);
Listenergebnis merken(Liste& liste, const std::string& id, const Json& zusatz);

}  // namespace kelbo

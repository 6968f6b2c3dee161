/*
 * Forwards the window's navigation, new-window and permission hooks unchanged to on_navigation,
 * on_new_window and permission_hook, so callers of these hooks need only this small header.
 */
#include "app/haken.hpp"

#include "navigation/navigation.hpp"

namespace kelbo {

bool haken_navigation(std::string_view adresse, Systemdienste& dienste) { return on_navigation(adresse, dienste); }

void haken_neues_fenster(std::string_view adresse, Systemdienste& dienste) { on_new_window(adresse, dienste); }

rahmen::Anfrageentscheid haken_berechtigung(rahmen::Anfrageart art) { return permission_hook(art); }

}  // namespace kelbo

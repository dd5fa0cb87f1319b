#pragma once
// The application menu as a GTK menu model, and the application actions its items trigger.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "menu/menu_model.hpp"

namespace corvane::shell::gtk {

// A new model of `menu`; separators become sections. The caller owns the reference.
GMenuModel* build_menu_model(const Menu& menu);

// "app.menu-click" calls `clicked` with the item's id; the four editing actions call `edit`
// with WebKit's editing command.
void install_menu_actions(GtkApplication* app, std::function<void(const std::string&)> clicked,
                          std::function<void(const char*)> edit);

}  // namespace corvane::shell::gtk

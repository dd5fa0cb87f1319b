#pragma once
// The menu bar as a toolkit-neutral tree, built once in the configured language.
#include <string>
#include <string_view>
#include <vector>

#include "menu/menu_labels.hpp"

namespace corvane {

enum class MenuEntryKind { submenu, command, separator, cut, copy, paste, select_all };

struct MenuEntry {
  MenuEntryKind kind;
  std::string id;                   // command items only
  std::string label;                // submenus and command items
  std::vector<MenuEntry> children;  // submenus only
};

using Menu = std::vector<MenuEntry>;

// The fifteen submenus of the main window's menu bar.
Menu build_app_menu(std::string_view language);

// The Certificates submenu.
MenuEntry build_certificates_menu(const MenuLabelTable& labels);

}  // namespace corvane

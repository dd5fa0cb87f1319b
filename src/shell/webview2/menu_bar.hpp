#pragma once
// The application menu as a Win32 menu bar: the core's tree, labels escaped so that they read
// as they are written, and command ids that map back to the tree's dispatch ids. The four
// editing items carry their usual accelerators.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "menu/menu_model.hpp"

namespace corvane::shell::webview2 {

// WM_COMMAND ids: the editing items, then one per command item in tree order.
enum EditingCommand : UINT { edit_cut = 100, edit_copy, edit_paste, edit_select_all };
inline constexpr UINT first_menu_command = 1000;

struct NativeMenu {
  HMENU bar = nullptr;
  std::vector<std::string> command_ids;  // [id - first_menu_command] = the item's dispatch id
};

// Builds the bar; the caller owns it (a window destroys the bar it shows).
NativeMenu build_menu_bar(const Menu& menu);

// The dispatch id of a command item's WM_COMMAND id.
std::optional<std::string> dispatch_id_of(const NativeMenu& menu, UINT command);

// Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A as the editing commands; the caller destroys the table.
HACCEL editing_accelerators();

}  // namespace corvane::shell::webview2

/*
 * Builds a Win32 menu bar from the core's menu tree by walking the tree recursively. Command items
 * get consecutive WM_COMMAND ids starting at first_menu_command, and each item's dispatch id is
 * stored at the same offset in NativeMenu::command_ids, where dispatch_id_of reads it back.
 * Editing entries use fixed ids. The accelerator table is built from the same rows, so a menu
 * click and a Ctrl key press reach the same command.
 */
#include "shell/webview2/menu_bar.hpp"

#include "shell/common/menu_text.hpp"
#include "shell/webview2/com.hpp"

namespace corvane::shell::webview2 {
namespace {

struct EditingItem {
  MenuEntryKind kind;
  UINT command;
  const wchar_t* label;  // with its mnemonic and the accelerator's text
  WORD key;
};

// Both append_entries and editing_accelerators read this table, so an editing item's id, label and
// key cannot drift apart.
constexpr EditingItem editing_items[] = {
    {MenuEntryKind::cut, edit_cut, L"Cu&t\tCtrl+X", 'X'},
    {MenuEntryKind::copy, edit_copy, L"&Copy\tCtrl+C", 'C'},
    {MenuEntryKind::paste, edit_paste, L"&Paste\tCtrl+V", 'V'},
    {MenuEntryKind::select_all, edit_select_all, L"Select &All\tCtrl+A", 'A'},
};

std::wstring label_of(const MenuEntry& entry) {
  return wide(toolkit_menu_label(entry.label, MenuToolkit::win32));
}

void append_entries(HMENU target, const Menu& entries, NativeMenu& result) {
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntryKind::separator:
        AppendMenuW(target, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuEntryKind::submenu: {
        HMENU child = CreatePopupMenu();
        // The child is filled before it is attached. Because the recursion shares `result`, ids
        // stay consecutive depth-first: for File>[Open, Save] followed by Quit, the ids are 1000,
        // 1001 and 1002.
        append_entries(child, entry.children, result);
        AppendMenuW(target, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(child),
                    label_of(entry).c_str());
        break;
      }
      case MenuEntryKind::command: {
        // The id is derived from the count before the push, so the vector's index stays equal to
        // the id minus first_menu_command.
        const UINT command = first_menu_command + UINT(result.command_ids.size());
        result.command_ids.push_back(entry.id);
        AppendMenuW(target, MF_STRING, command, label_of(entry).c_str());
        break;
      }
      default:
        // A kind with no matching row appends nothing.
        for (const EditingItem& item : editing_items)
          if (item.kind == entry.kind) AppendMenuW(target, MF_STRING, item.command, item.label);
        break;
    }
  }
}

}  // namespace

NativeMenu build_menu_bar(const Menu& menu) {
  NativeMenu result;
  result.bar = CreateMenu();
  append_entries(result.bar, menu, result);
  return result;
}

std::optional<std::string> dispatch_id_of(const NativeMenu& menu, UINT command) {
  // The subtraction only runs once command >= first_menu_command, so it cannot wrap. Editing ids
  // (100 to 103) and ids past the recorded count give nullopt. With two ids recorded, 1001 maps to
  // index 1 and 1002 maps to nothing.
  if (command < first_menu_command || command - first_menu_command >= menu.command_ids.size())
    return std::nullopt;
  return menu.command_ids[command - first_menu_command];
}

HACCEL editing_accelerators() {
  ACCEL table[std::size(editing_items)];
  for (size_t i = 0; i < std::size(editing_items); ++i)
    table[i] = {FCONTROL | FVIRTKEY, editing_items[i].key, WORD(editing_items[i].command)};
  return CreateAcceleratorTableW(table, int(std::size(table)));
}

}  // namespace corvane::shell::webview2

/*
 * Converts the shell's menu tree into a GMenuModel and registers the application actions its items
 * name. All command items target the single app.menu-click action, with their id as a string
 * parameter. The four predefined editing items each use their own action, which carries its WebKit
 * editing command as object data. Both functions read one shared table, so item names and action
 * names agree.
 */
#include "shell/gtk/menu_bar.hpp"

#include <webkit2/webkit2.h>

#include "shell/common/menu_text.hpp"

namespace corvane::shell::gtk {
namespace {

// Ties one predefined entry kind to its mnemonic label, its action name without the "app." prefix,
// its accelerator and its WebKit editing command.
struct PredefinedItem {
  MenuEntryKind kind;
  const char* label;
  const char* action;
  const char* accel;
  const char* editing_command;
};

constexpr PredefinedItem predefined_items[] = {
    {MenuEntryKind::cut, "Cu_t", "edit-cut", "<Control>x", WEBKIT_EDITING_COMMAND_CUT},
    {MenuEntryKind::copy, "_Copy", "edit-copy", "<Control>c", WEBKIT_EDITING_COMMAND_COPY},
    {MenuEntryKind::paste, "_Paste", "edit-paste", "<Control>v", WEBKIT_EDITING_COMMAND_PASTE},
    {MenuEntryKind::select_all, "Select _All", "edit-select-all", "<Control>a",
     WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

std::string label_of(const MenuEntry& entry) {
  return toolkit_menu_label(entry.label, MenuToolkit::gtk);
}

}  // namespace

GMenuModel* build_menu_model(const Menu& menu) {
  // GMenu draws separators between sections.
  GMenu* result = g_menu_new();
  GMenu* section = g_menu_new();
  // Entries collect in the current section until a separator closes it and starts a new one. An
  // empty section is discarded, so leading or doubled separators add no empty groups.
  const auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(result, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuEntry& entry : menu) {
    switch (entry.kind) {
      case MenuEntryKind::separator:
        close_section();
        break;
      case MenuEntryKind::submenu: {
        // Submenus recurse, so their own separators become sections inside the submenu. Appending
        // takes its own reference, so the local one is dropped.
        GMenuModel* child = build_menu_model(entry.children);
        g_menu_append_submenu(section, label_of(entry).c_str(), child);
        g_object_unref(child);
        break;
      }
      case MenuEntryKind::command: {
        GMenuItem* item = g_menu_item_new(label_of(entry).c_str(), nullptr);
        // Every command item shares one action, and the item's id is the target that the activate
        // handler receives as its string parameter.
        g_menu_item_set_action_and_target_value(item, "app.menu-click",
                                                g_variant_new_string(entry.id.c_str()));
        g_menu_append_item(section, item);
        g_object_unref(item);
        break;
      }
      default:
        // Kinds missing from the table add nothing. A predefined kind listed twice yields two
        // items bound to the same action.
        for (const auto& predefined : predefined_items) {
          if (predefined.kind != entry.kind) continue;
          const std::string action = std::string("app.") + predefined.action;
          GMenuItem* item = g_menu_item_new(predefined.label, action.c_str());
          g_menu_item_set_attribute(item, "accel", "s", predefined.accel);
          g_menu_append_item(section, item);
          g_object_unref(item);
        }
    }
  }
  // The final section is closed too, and the fresh empty section this leaves behind is released.
  close_section();
  g_object_unref(section);
  return G_MENU_MODEL(result);
}

void install_menu_actions(GtkApplication* app, std::function<void(const std::string&)> clicked,
                          std::function<void(const char*)> edit) {
  // The handlers live as long as the application's actions.
  auto* on_click = new std::function<void(const std::string&)>(std::move(clicked));
  auto* on_edit = new std::function<void(const char*)>(std::move(edit));
  g_object_set_data_full(
      G_OBJECT(app), "corvane-editing-handler", on_edit,
      +[](gpointer data) { delete static_cast<std::function<void(const char*)>*>(data); });
  GSimpleAction* click = g_simple_action_new("menu-click", G_VARIANT_TYPE_STRING);
  g_signal_connect_data(
      click, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer data) {
        (*static_cast<std::function<void(const std::string&)>*>(data))(
            g_variant_get_string(id, nullptr));
      }),
      on_click,
      +[](gpointer data, GClosure*) {
        delete static_cast<std::function<void(const std::string&)>*>(data);
      },
      GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(click));
  g_object_unref(click);

  for (const auto& predefined : predefined_items) {
    GSimpleAction* action = g_simple_action_new(predefined.action, nullptr);
    // The editing command is a string-literal constant, so it is stored without a destroy
    // function.
    g_object_set_data(G_OBJECT(action), "editing-command",
                      const_cast<char*>(predefined.editing_command));
    // All four actions use the on_edit pointer without owning it.
    g_signal_connect(
        action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
          (*static_cast<std::function<void(const char*)>*>(data))(
              static_cast<const char*>(g_object_get_data(G_OBJECT(action), "editing-command")));
        }),
        on_edit);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
  }
}

}  // namespace corvane::shell::gtk

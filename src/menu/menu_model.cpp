/*
 * Builds the application's menu bar from two flat row tables. build_rows walks a table with a
 * shared position: each open row becomes a submenu whose children it fills by recursion up to the
 * matching close. Every label is looked up in the chosen language's label table. build_app_menu
 * builds the main bar from the first table, then inserts the separately built Certificates submenu
 * at a fixed index, so the row order in the tables sets the order on the bar.
 */
#include "menu/menu_model.hpp"

#include <span>

namespace corvane {
namespace {

// One row per entry, top to bottom: `open` starts a submenu (its label key), `close` ends it.
// A command item's label key is its id unless a second text is given.
enum class Row { open, close, item, separator, cut, copy, paste, select_all };

// Open and item rows use id_or_key. label_key is read only for item rows, and the other kinds
// leave both fields empty.
struct MenuRow {
  Row row;
  // For an item, its command id; for open, the submenu's label key.
  std::string_view id_or_key = {};
  // Empty means the item's label key is its id. Example: import_csv with from_csv is labelled from
  // from_csv but dispatched as import_csv.
  std::string_view label_key = {};
};

// Each open must be matched by a close. The table holds fourteen top-level submenus, from
// menu_file at index 0 to menu_help at index 13, before the Certificates one is inserted.
constexpr MenuRow app_menu_rows[] = {
    {Row::open, "menu_file"},
    {Row::item, "new_project"},
    {Row::item, "open"},
    {Row::item, "manage_projects"},
    {Row::separator},
    {Row::item, "close_project"},
    {Row::separator},
    {Row::item, "save"},
    {Row::item, "save_as"},
    {Row::separator},
    {Row::open, "import_data"},
    {Row::item, "import_csv", "from_csv"},
    {Row::item, "import_excel", "from_excel"},
    {Row::item, "import_instrument", "from_instrument"},
    {Row::item, "import_database", "from_database"},
    {Row::close},
    {Row::item, "export", "export_results"},
    {Row::item, "export_project"},
    {Row::separator},
    {Row::item, "quit"},
    {Row::close},

    {Row::open, "menu_quillar"},
    {Row::item, "quillar", "corvane_quillar"},
    {Row::separator},
    {Row::item, "new_workflow"},
    {Row::open, "workflow_templates"},
    {Row::item, "template_standard"},
    {Row::item, "template_geographic"},
    {Row::item, "template_purification"},
    {Row::separator},
    {Row::item, "template_custom"},
    {Row::close},
    {Row::separator},
    {Row::item, "save_workflow"},
    {Row::item, "save_workflow_as"},
    {Row::item, "save_project"},
    {Row::separator},
    {Row::item, "load_workflow"},
    {Row::item, "load_project"},
    {Row::item, "duplicate_tab"},
    {Row::item, "import_corvane"},
    {Row::separator},
    {Row::item, "run_workflow"},
    {Row::item, "validate_workflow"},
    {Row::separator},
    {Row::item, "export_workflow_image"},
    {Row::item, "share_workflow"},
    {Row::item, "workflow_history"},
    {Row::separator},
    {Row::item, "exit_quillar"},
    {Row::close},

    {Row::open, "menu_edit"},
    {Row::item, "undo"},
    {Row::item, "redo"},
    {Row::separator},
    {Row::cut},
    {Row::copy},
    {Row::paste},
    {Row::select_all},
    {Row::separator},
    {Row::item, "preferences"},
    {Row::close},

    {Row::open, "menu_view"},
    {Row::item, "zoom_in"},
    {Row::item, "zoom_out"},
    {Row::item, "zoom_reset"},
    {Row::separator},
    {Row::item, "fullscreen"},
    {Row::separator},
    {Row::item, "toggle_theme"},
    {Row::close},

    {Row::open, "menu_analysis"},
    {Row::item, "quick_analysis"},
    {Row::item, "recent_analyses"},
    {Row::separator},
    {Row::item, "compare_samples"},
    {Row::item, "batch_analysis"},
    {Row::separator},
    {Row::item, "search_samples"},
    {Row::item, "advanced_filters"},
    {Row::close},

    {Row::open, "menu_tools"},
    {Row::item, "isotope_calculator"},
    {Row::item, "unit_converter"},
    {Row::separator},
    {Row::item, "data_validation"},
    {Row::item, "python_console"},
    {Row::close},

    {Row::open, "menu_plugins"},
    {Row::item, "plugins_manager"},
    {Row::item, "browse_plugins"},
    {Row::separator},
    {Row::item, "my_plugins"},
    {Row::item, "install_plugin"},
    {Row::separator},
    {Row::item, "plugin_settings"},
    {Row::item, "check_plugin_updates"},
    {Row::separator},
    {Row::item, "create_plugin"},
    {Row::item, "plugin_documentation"},
    {Row::close},

    {Row::open, "menu_data"},
    {Row::item, "add_sample_manual"},
    {Row::item, "manage_samples"},
    {Row::item, "import_batch_samples"},
    {Row::item, "download_csv_template"},
    {Row::item, "export_selection"},
    {Row::separator},
    {Row::item, "manage_geochem"},
    {Row::item, "molecule_catalogue"},
    {Row::separator},
    {Row::item, "normalize_data"},
    {Row::item, "view_archives"},
    {Row::item, "clean_database"},
    {Row::item, "backup_database"},
    {Row::item, "restore_database"},
    {Row::close},

    {Row::open, "menu_standards"},
    {Row::item, "standards"},
    {Row::item, "add_standard"},
    {Row::separator},
    {Row::item, "normalization"},
    {Row::item, "auto_normalize"},
    {Row::close},

    {Row::open, "menu_elements"},
    {Row::item, "elements"},
    {Row::separator},
    {Row::item, "add_element"},
    {Row::close},

    {Row::open, "menu_crm"},
    {Row::item, "crm"},
    {Row::separator},
    {Row::item, "add_crm"},
    {Row::item, "import_georem_crm"},
    {Row::item, "stats_crm"},
    {Row::item, "compare_crm"},
    {Row::separator},
    {Row::item, "import_export_crm"},
    {Row::close},

    {Row::open, "menu_user"},
    {Row::item, "my_profile"},
    {Row::item, "security"},
    {Row::item, "preferences_user"},
    {Row::separator},
    {Row::item, "user_management"},
    {Row::item, "logs_audit"},
    {Row::item, "system_config"},
    {Row::separator},
    {Row::item, "lock_session"},
    {Row::item, "logout"},
    {Row::close},

    {Row::open, "menu_protection"},
    {Row::item, "activate_protection"},
    {Row::separator},
    {Row::item, "protection_status"},
    {Row::item, "setting_protection"},
    {Row::separator},
    {Row::item, "audit_logs"},
    {Row::item, "code_protection"},
    {Row::close},

    // The Certificates submenu (fourteenth) is built by build_certificates_menu.

    {Row::open, "menu_help"},
    {Row::item, "documentation"},
    {Row::item, "tutorials"},
    {Row::item, "keyboard_shortcuts"},
    {Row::separator},
    {Row::item, "check_updates"},
    {Row::item, "changelog"},
    {Row::separator},
    {Row::item, "report_bug"},
    {Row::item, "contact_support"},
    {Row::separator},
    {Row::item, "training_videos"},
    {Row::item, "community_forum"},
    {Row::separator},
    {Row::item, "about"},
    {Row::item, "license"},
    {Row::close},
};

// Starts with its own open row and ends with its close, so building it yields exactly one
// top-level entry.
constexpr MenuRow certificates_rows[] = {
    {Row::open, "menu_corv_certs"},
    {Row::item, "corv_verify_file"},
    {Row::item, "corv_pki_status"},
    {Row::separator},
    {Row::item, "corv_export_corv"},
    {Row::item, "corv_import_corv"},
    {Row::separator},
    {Row::item, "corv_sign_file"},
    {Row::separator},
    {Row::item, "corv_my_cert"},
    {Row::item, "corv_request_cert"},
    {Row::item, "corv_renew_cert"},
    {Row::separator},
    {Row::item, "corv_keyring_manage"},
    {Row::item, "corv_export_encrypted"},
    {Row::close},
};

// Builds the entries of rows [pos, end) into `menu`, stopping after the `close` that ends the
// current submenu.
void build_rows(std::span<const MenuRow> rows, size_t& pos, const MenuLabelTable& labels,
                Menu& menu) {
  // pos is passed by reference to every nested call, so when a submenu's call returns after its
  // close, the caller resumes at the row right after that close.
  while (pos < rows.size()) {
    // pos is advanced before the switch so that a recursive call starts at the first child rather
    // than at the open row again.
    const MenuRow& row = rows[pos++];
    switch (row.row) {
      case Row::open: {
        MenuEntry submenu{MenuEntryKind::submenu, {}, menu_label(labels, row.id_or_key), {}};
        // The children are filled before the entry is pushed, so the finished submenu is moved
        // into menu whole.
        build_rows(rows, pos, labels, submenu.children);
        menu.push_back(std::move(submenu));
        break;
      }
      case Row::close:
        // Ends this level. At the top level, a close with no open would also end the call early;
        // the loop in build_app_menu covers that case.
        return;
      case Row::item: {
        // Example: {item, open} uses key open, while {item, export, export_results} is dispatched
        // as export but labelled from export_results.
        const auto key = row.label_key.empty() ? row.id_or_key : row.label_key;
        menu.push_back(
            {MenuEntryKind::command, std::string(row.id_or_key), menu_label(labels, key), {}});
        break;
      }
      case Row::separator:
        // Separators and the four edit entries carry no id or label here.
        menu.push_back({MenuEntryKind::separator, {}, {}, {}});
        break;
      case Row::cut:
        menu.push_back({MenuEntryKind::cut, {}, {}, {}});
        break;
      case Row::copy:
        menu.push_back({MenuEntryKind::copy, {}, {}, {}});
        break;
      case Row::paste:
        menu.push_back({MenuEntryKind::paste, {}, {}, {}});
        break;
      case Row::select_all:
        menu.push_back({MenuEntryKind::select_all, {}, {}, {}});
        break;
    }
  }
}

// Index 13 lies between menu_protection at 12 and menu_help at 13 before the insert, so Help moves
// to index 14.
constexpr size_t certificates_position = 13;  // zero-based place on the bar

}  // namespace

// Builds from a fresh position 0 and moves the single submenu out of the holder. This relies on
// certificates_rows starting with open, so that holder is never empty.
MenuEntry build_certificates_menu(const MenuLabelTable& labels) {
  Menu holder;
  size_t pos = 0;
  build_rows(certificates_rows, pos, labels, holder);
  return std::move(holder.front());
}

// The label table is built once here and used for both tables, so the whole bar follows the same
// language.
Menu build_app_menu(std::string_view language) {
  const MenuLabelTable labels = menu_label_table(language);
  Menu bar;
  size_t pos = 0;
  while (pos < std::size(app_menu_rows)) build_rows(app_menu_rows, pos, labels, bar);
  // The bar must already hold at least 13 entries for this index to be valid; the main table gives
  // it 14.
  bar.insert(bar.begin() + certificates_position, build_certificates_menu(labels));
  return bar;
}

}  // namespace corvane

// The menu tree, its labels, and the dispatch of clicks to the page.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "menu/menu_dispatch.hpp"
#include "menu/menu_model.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

struct Counts {
  int bar_submenus = 0, nested_submenus = 0, commands = 0, separators = 0, predefined = 0;
};

// Submenus at depth 0 count as menu-bar entries and deeper ones as nested. The recursion raises
// depth by one per level.
void count(const Menu& menu, int depth, Counts& counts) {
  for (const auto& entry : menu) {
    switch (entry.kind) {
      case MenuEntryKind::submenu:
        ++(depth == 0 ? counts.bar_submenus : counts.nested_submenus);
        count(entry.children, depth + 1, counts);
        break;
      case MenuEntryKind::command:
        ++counts.commands;
        break;
      case MenuEntryKind::separator:
        ++counts.separators;
        break;
      // Cut, copy, paste, select_all and any other non-command kinds land here.
      default:
        ++counts.predefined;
    }
  }
}

// The tree's shape without labels: kinds and ids, in order.
std::string shape(const Menu& menu) {
  std::string out;
  for (const auto& entry : menu) {
    // The kind as an integer followed by the id, with a submenu's children in brackets. Labels are
    // left out, so both languages compare equal.
    out += std::to_string(static_cast<int>(entry.kind)) + entry.id;
    if (entry.kind == MenuEntryKind::submenu) out += "[" + shape(entry.children) + "]";
    out += ",";
  }
  return out;
}

void collect(const Menu& menu, std::map<std::string, std::string>& labels) {
  for (const auto& entry : menu) {
    // Only commands are recorded, but every entry is recursed into. A repeated id keeps the last
    // label seen.
    if (entry.kind == MenuEntryKind::command) labels[entry.id] = entry.label;
    collect(entry.children, labels);
  }
}

TEST(MenuTree, HasTheFixedShapeInBothLanguages) {
  for (const char* language : {"fr", "en"}) {
    Counts counts;
    count(build_app_menu(language), 0, counts);
    EXPECT_EQ(counts.bar_submenus, 15);
    EXPECT_EQ(counts.nested_submenus, 2);
    EXPECT_EQ(counts.commands, 116);
    EXPECT_EQ(counts.separators, 39);
    EXPECT_EQ(counts.predefined, 4);
  }
  // Beyond the counts, the two trees have the same kinds and ids in the same order.
  EXPECT_EQ(shape(build_app_menu("fr")), shape(build_app_menu("en")));
}

TEST(MenuTree, OnlyExactlyEnSelectsEnglish) {
  // Only the exact string "en" selects English. "EN", "en-GB", an empty string and other languages
  // all fall back to French.
  const std::pair<const char*, const char*> cases[] = {{"en", "File"},       {"fr", "Fichier"},
                                                       {"", "Fichier"},      {"EN", "Fichier"},
                                                       {"en-GB", "Fichier"}, {"de", "Fichier"}};
  for (const auto& [language, label] : cases)
    EXPECT_EQ(build_app_menu(language).front().label, label) << language;
}

TEST(MenuTree, EveryCommandLabelResolvesAndTheSixRenamedKeysApply) {
  for (const char* language : {"fr", "en"}) {
    std::map<std::string, std::string> labels;
    collect(build_app_menu(language), labels);
    const auto table = menu_label_table(language);
    // 133 table entries against 116 command ids.
    EXPECT_EQ(table.size(), 133u);
    for (const auto& [id, label] : labels)
      EXPECT_NE(label, id) << id << " has no " << language << " label";
  }
  std::map<std::string, std::string> english, french;
  collect(build_app_menu("en"), english);
  collect(build_app_menu("fr"), french);
  EXPECT_EQ(english["export"], "Export results...");
  EXPECT_EQ(english["quillar"], "Corvane Quillar");
  EXPECT_EQ(english["import_csv"], "From CSV");
  EXPECT_EQ(french["import_database"], "Depuis base de données");
  // In English both save ids share one label, while the French labels differ.
  EXPECT_EQ(english["save_as"], english["save_workflow_as"]);
  EXPECT_NE(french["save_as"], french["save_workflow_as"]);
  EXPECT_EQ(french["code_protection"], "Code & Propriété Intellectuelle");
  EXPECT_EQ(french["about"], "À propos d'Corvane");
  EXPECT_EQ(menu_label(menu_label_table("fr"), "no_such_key"), "no_such_key");
  EXPECT_EQ(menu_label({}, "menu_file"), "menu_file");
}

TEST(MenuTree, EditHoldsFrenchCommandsAroundThePredefinedItems) {
  const Menu bar = build_app_menu("fr");
  // The third menu-bar entry. Its predefined clipboard items sit between two separators.
  const MenuEntry& edit = bar[2];
  EXPECT_EQ(edit.label, "Édition");
  std::vector<MenuEntryKind> kinds;
  for (const auto& entry : edit.children) kinds.push_back(entry.kind);
  using K = MenuEntryKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::command, K::command, K::separator, K::cut, K::copy, K::paste,
                                   K::select_all, K::separator, K::command}));
  EXPECT_EQ(edit.children[1].label, "Rétablir");
  EXPECT_EQ(bar[13].label, "Certificats");
}

TEST(MenuDispatch, EveryItemHasARowAndEveryRowAnItem) {
  std::map<std::string, std::string> labels;
  collect(build_app_menu("fr"), labels);
  std::set<std::string> tree_ids;
  for (const auto& [id, label] : labels) tree_ids.insert(id);
  const auto rows = menu_command_ids();
  // The dispatch ids equal the tree's command ids, and with 116 rows for 116 commands no id
  // repeats.
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), tree_ids);
  EXPECT_EQ(rows.size(), 116u);
}

TEST(MenuDispatch, PrintsTheLineAndQueuesTheScript) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"save", "Menu: Sauvegarder", "if (window.menuHandlers) window.menuHandlers.save()"},
      {"license", "Menu: Licence d'utilisation",
       "if (window.menuHandlers) window.menuHandlers.usageLicense()"},
      {"standards", "Menu: Standards isotopiques",
       "if (window.standardsMenuHandlers) window.standardsMenuHandlers.openStandardsManager()"},
      {"audit_logs", "Menu: Audit & Logs",
       "if (window.protectionMenuHandlers) window.protectionMenuHandlers.showAuditLogs()"},
      {"download_csv_template", "Menu: Télécharger modèle CSV",
       "if (window.dataMenuHandlers) window.dataMenuHandlers.downloadCSVTemplate()"},
      {"my_profile", "Menu: Mon Profil",
       "if (window.userMenuHandlers?.showProfile) window.userMenuHandlers.showProfile();"},
      {"logout", "Menu: Déconnexion",
       "if (window.userMenuHandlers?.logout) window.userMenuHandlers.logout();"},
      {"new_project", "Menu: Nouveau projet",
       "if (window.projectMenu) window.projectMenu.showNewProjectModal(); else if "
       "(window.menuHandlers) window.menuHandlers.newProject();"},
      {"close_project", "Menu: Fermer projet",
       "if (window.projectMenu && window.projectMenu.hasProject) "
       "window.projectMenu.closeProject().then(() => window.projectMenu.init()); else if "
       "(window.menuHandlers) window.menuHandlers.closeProject();"},
      {"export_project", "Menu: Exporter projet (.cvn)",
       "if (window.projectMenu && window.projectMenu.hasProject) "
       "window.projectMenu.exportProject(); else showNotification('Aucun projet actif', "
       "'warning');"},
      {"quillar", "Menu: Corvane Quillar", "window.location.href = '/advanced_analysis'"},
      {"exit_quillar", "Menu: Quitter Quillar", "window.location.href = '/'"},
      {"preferences", "Menu: Préférences",
       "if (typeof window.showPreferencesModal === 'function') { window.showPreferencesModal(); } "
       "else { console.error('showPreferencesModal not found'); }"},
  };
  // Each click prints one "Menu: " line with the French label and queues exactly one script,
  // without calling quit.
  for (const auto& [id, line, script] : cases) {
    // A new window and capture per case, so scripts and lines do not carry over.
    testing::FakeWindow window("main");
    testing::LogCapture log;
    bool quit = false;
    dispatch_menu_click(id, window, [&] { quit = true; });
    EXPECT_EQ(log.out(), std::vector<std::string>{line}) << id;
    EXPECT_EQ(window.scripts(), std::vector<std::string>{script}) << id;
    EXPECT_FALSE(quit);
  }
}

TEST(MenuDispatch, QuitEndsWithoutScriptAndUnknownIdsLeaveNoTrace) {
  testing::FakeWindow window("main");
  testing::LogCapture log;
  int quits = 0;
  // "quit" calls the callback once, logs one line and queues no script.
  dispatch_menu_click("quit", window, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(log.out(), std::vector<std::string>{"Menu: Quitter"});
  // Ids are matched exactly: wrong case, a trailing space, an empty id or a near name leaves no
  // log line, no script and no quit.
  for (const char* unknown : {"Save", "export_results", "", "quit "})
    dispatch_menu_click(unknown, window, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(window.scripts().empty());
  EXPECT_EQ(log.out().size(), 1u);
}

}  // namespace
}  // namespace corvane

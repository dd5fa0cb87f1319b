/*
 * Maps a menu item id to the line it logs and the script it runs in the page, using one constant
 * table of rows. Each row's action decides how script_for writes the script: a guarded call on one
 * of five handler objects, the row's own text as it stands, or no script at all for quitting.
 * find_menu_command scans the table and builds a MenuCommand from the matching row.
 * dispatch_menu_click logs that command's line, then either evaluates its script in the window or
 * flushes the log and calls the quit callback. The table never changes, so lookups share no
 * mutable state.
 */
#include "menu/menu_dispatch.hpp"

#include "platform/log.hpp"

namespace corvane {
namespace {

// How a row acts: a guarded call of a handler object's method (the family fixes the form),
// a script written out in full, or the end of the application.
enum class Action {
  // The first five actions call the row's method on a window object: menuHandlers,
  // standardsMenuHandlers, protectionMenuHandlers, dataMenuHandlers and userMenuHandlers, in that
  // order. Only the last of these also checks that the method exists.
  menu_handlers,
  standards_handlers,
  protection_handlers,
  data_handlers,
  user_handlers,
  // The row's last field is the whole script and is sent to the page unchanged, so it must be
  // valid JavaScript on its own.
  script,
  // Yields no script; its last field is left empty and script_for never reads it.
  quit,
};

// One table entry. Its fields are views of string literals, so the table lasts for the whole
// program and needs no allocation.
struct DispatchRow {
  // Compared with the clicked item's id; the first row with an equal id wins.
  std::string_view id;
  // Printed to the log as it stands when the row is clicked.
  std::string_view log_line;
  Action action;
  // Holds a method name for the handler actions, a full script for script, and nothing for quit.
  std::string_view method_or_script;
};

// clang-format off
constexpr DispatchRow dispatch_rows[] = {
    {"new_project", "Menu: Nouveau projet", Action::script, "if (window.projectMenu) window.projectMenu.showNewProjectModal(); else if (window.menuHandlers) window.menuHandlers.newProject();"},
    {"open", "Menu: Ouvrir", Action::menu_handlers, "open"},
    {"manage_projects", "Menu: Gérer les projets", Action::menu_handlers, "manageProjects"},
    {"close_project", "Menu: Fermer projet", Action::script, "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.closeProject().then(() => window.projectMenu.init()); else if (window.menuHandlers) window.menuHandlers.closeProject();"},
    {"save", "Menu: Sauvegarder", Action::menu_handlers, "save"},
    {"save_as", "Menu: Sauvegarder sous", Action::menu_handlers, "saveAs"},
    {"import_csv", "Menu: Import CSV", Action::menu_handlers, "importCSV"},
    {"import_excel", "Menu: Import Excel", Action::menu_handlers, "importExcel"},
    {"import_instrument", "Menu: Import instrument", Action::menu_handlers, "importInstrument"},
    {"import_database", "Menu: Import base de données", Action::menu_handlers, "importDatabase"},
    {"export", "Menu: Exporter résultats", Action::menu_handlers, "export"},
    {"export_project", "Menu: Exporter projet (.cvn)", Action::script, "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.exportProject(); else showNotification('Aucun projet actif', 'warning');"},
    {"quit", "Menu: Quitter", Action::quit, ""},
    {"quillar", "Menu: Corvane Quillar", Action::script, "window.location.href = '/advanced_analysis'"},
    {"new_workflow", "Menu: Nouveau workflow", Action::menu_handlers, "newWorkflow"},
    {"template_standard", "Menu: Template - Analyse standard", Action::menu_handlers, "templateStandard"},
    {"template_geographic", "Menu: Template - Traçabilité géographique", Action::menu_handlers, "templateGeographic"},
    {"template_purification", "Menu: Template - Purification", Action::menu_handlers, "templatePurification"},
    {"template_custom", "Menu: Template - Personnalisé", Action::menu_handlers, "templateCustom"},
    {"save_workflow", "Menu: Sauvegarder workflow", Action::menu_handlers, "saveWorkflow"},
    {"save_workflow_as", "Menu: Sauvegarder workflow sous", Action::menu_handlers, "saveWorkflowAs"},
    {"save_project", "Menu: Sauvegarder projet", Action::menu_handlers, "saveProject"},
    {"load_workflow", "Menu: Charger workflow", Action::menu_handlers, "loadWorkflow"},
    {"load_project", "Menu: Charger projet", Action::menu_handlers, "loadProject"},
    {"duplicate_tab", "Menu: Dupliquer onglet", Action::menu_handlers, "duplicateTab"},
    {"import_corvane", "Menu: Importer .corvane", Action::menu_handlers, "importCorvane"},
    {"run_workflow", "Menu: Exécuter workflow", Action::menu_handlers, "runWorkflow"},
    {"validate_workflow", "Menu: Valider workflow", Action::menu_handlers, "validateWorkflow"},
    {"export_workflow_image", "Menu: Exporter workflow en image", Action::menu_handlers, "exportWorkflowImage"},
    {"share_workflow", "Menu: Partager workflow", Action::menu_handlers, "shareWorkflow"},
    {"workflow_history", "Menu: Historique workflow", Action::menu_handlers, "workflowHistory"},
    {"exit_quillar", "Menu: Quitter Quillar", Action::script, "window.location.href = '/'"},
    {"undo", "Menu: Annuler", Action::menu_handlers, "undo"},
    {"redo", "Menu: Rétablir", Action::menu_handlers, "redo"},
    {"preferences", "Menu: Préférences", Action::script, "if (typeof window.showPreferencesModal === 'function') { window.showPreferencesModal(); } else { console.error('showPreferencesModal not found'); }"},
    {"zoom_in", "Menu: Zoom avant", Action::menu_handlers, "zoomIn"},
    {"zoom_out", "Menu: Zoom arrière", Action::menu_handlers, "zoomOut"},
    {"zoom_reset", "Menu: Zoom par défaut", Action::menu_handlers, "zoomReset"},
    {"fullscreen", "Menu: Plein écran", Action::menu_handlers, "fullscreen"},
    {"toggle_theme", "Menu: Toggle theme", Action::menu_handlers, "toggleTheme"},
    {"quick_analysis", "Menu: Analyse rapide", Action::menu_handlers, "quickAnalysis"},
    {"recent_analyses", "Menu: Analyses récentes", Action::menu_handlers, "recentAnalyses"},
    {"compare_samples", "Menu: Comparer échantillons", Action::menu_handlers, "compareSamples"},
    {"batch_analysis", "Menu: Analyse par lot", Action::menu_handlers, "batchAnalysis"},
    {"search_samples", "Menu: Recherche échantillons", Action::menu_handlers, "searchSamples"},
    {"advanced_filters", "Menu: Filtres avancés", Action::menu_handlers, "advancedFilters"},
    {"isotope_calculator", "Menu: Calculatrice isotopique", Action::menu_handlers, "isotopeCalculator"},
    {"unit_converter", "Menu: Convertisseur unités", Action::menu_handlers, "unitConverter"},
    {"data_validation", "Menu: Validation données", Action::menu_handlers, "dataValidation"},
    {"python_console", "Menu: Console Python", Action::menu_handlers, "pythonConsole"},
    {"plugins_manager", "Menu: Gestionnaire de plugins", Action::menu_handlers, "pluginsManager"},
    {"browse_plugins", "Menu: Parcourir bibliothèque plugins", Action::menu_handlers, "browsePlugins"},
    {"my_plugins", "Menu: Mes plugins installés", Action::menu_handlers, "myPlugins"},
    {"install_plugin", "Menu: Installer un plugin", Action::menu_handlers, "installPlugin"},
    {"plugin_settings", "Menu: Paramètres des plugins", Action::menu_handlers, "pluginSettings"},
    {"check_plugin_updates", "Menu: Vérifier mises à jour plugins", Action::menu_handlers, "checkPluginUpdates"},
    {"create_plugin", "Menu: Créer un plugin", Action::menu_handlers, "createPlugin"},
    {"plugin_documentation", "Menu: Documentation développeurs plugins", Action::menu_handlers, "pluginDocumentation"},
    {"add_sample_manual", "Menu: Ajouter échantillon", Action::menu_handlers, "addSampleManual"},
    {"manage_samples", "Menu: Gérer échantillons", Action::menu_handlers, "manageSamples"},
    {"import_batch_samples", "Menu: Import batch échantillons", Action::menu_handlers, "importBatchSamples"},
    {"download_csv_template", "Menu: Télécharger modèle CSV", Action::data_handlers, "downloadCSVTemplate"},
    {"export_selection", "Menu: Export sélection", Action::menu_handlers, "exportSelection"},
    {"normalize_data", "Menu: Normaliser données", Action::menu_handlers, "normalizeData"},
    {"view_archives", "Menu: Voir archives", Action::menu_handlers, "viewArchives"},
    {"clean_database", "Menu: Nettoyer BDD", Action::menu_handlers, "cleanDatabase"},
    {"backup_database", "Menu: Backup BDD", Action::menu_handlers, "backupDatabase"},
    {"restore_database", "Menu: Restore BDD", Action::menu_handlers, "restoreDatabase"},
    {"manage_geochem", "Menu: Concentrations élémentaires", Action::menu_handlers, "manageGeochem"},
    {"molecule_catalogue", "Menu: Catalogue molécules", Action::menu_handlers, "moleculeCatalogue"},
    {"standards", "Menu: Standards isotopiques", Action::standards_handlers, "openStandardsManager"},
    {"add_standard", "Menu: Ajouter standard", Action::standards_handlers, "addStandard"},
    {"normalization", "Menu: Normalisation", Action::standards_handlers, "showNormalizationModal"},
    {"auto_normalize", "Menu: Automatiser normalisation", Action::standards_handlers, "showAutoNormalizeModal"},
    {"elements", "Menu: Gérer les éléments", Action::menu_handlers, "elements"},
    {"add_element", "Menu: Ajouter un élément", Action::menu_handlers, "addElement"},
    {"crm", "Menu: Liste CRM", Action::menu_handlers, "crm"},
    {"add_crm", "Menu: Ajouter CRM", Action::menu_handlers, "addCrm"},
    {"import_georem_crm", "Menu: Import Georem", Action::menu_handlers, "importGeoremCrm"},
    {"stats_crm", "Menu: Statistiques CRM", Action::menu_handlers, "statsCrm"},
    {"compare_crm", "Menu: Comparaison CRM", Action::menu_handlers, "compareCrm"},
    {"import_export_crm", "Menu: Import/Export CRM", Action::menu_handlers, "importExportCrm"},
    {"my_profile", "Menu: Mon Profil", Action::user_handlers, "showProfile"},
    {"security", "Menu: Sécurité", Action::user_handlers, "showSecurity"},
    {"preferences_user", "Menu: Préférences utilisateur", Action::user_handlers, "showPreferences"},
    {"user_management", "Menu: Gestion utilisateurs", Action::user_handlers, "showUserManagement"},
    {"logs_audit", "Menu: Logs & Audit", Action::user_handlers, "showLogsAudit"},
    {"system_config", "Menu: Configuration système", Action::user_handlers, "showSystemConfig"},
    {"lock_session", "Menu: Verrouiller session", Action::user_handlers, "lockSession"},
    {"logout", "Menu: Déconnexion", Action::user_handlers, "logout"},
    {"activate_protection", "Menu: Activer protection", Action::menu_handlers, "activateProtection"},
    {"protection_status", "Menu: Vérifier protection", Action::menu_handlers, "protectionStatus"},
    {"setting_protection", "Menu: Paramètres protection", Action::menu_handlers, "settingProtection"},
    {"audit_logs", "Menu: Audit & Logs", Action::protection_handlers, "showAuditLogs"},
    {"code_protection", "Menu: Code & Propriété Intellectuelle", Action::protection_handlers, "showCodeProtection"},
    {"documentation", "Menu: Documentation", Action::menu_handlers, "documentation"},
    {"tutorials", "Menu: Tutoriels", Action::menu_handlers, "tutorials"},
    {"keyboard_shortcuts", "Menu: Raccourcis clavier", Action::menu_handlers, "keyboardShortcuts"},
    {"check_updates", "Menu: Vérifier mises à jour", Action::menu_handlers, "checkUpdates"},
    {"changelog", "Menu: Changelog", Action::menu_handlers, "changelog"},
    {"report_bug", "Menu: Signaler bug", Action::menu_handlers, "reportBug"},
    {"contact_support", "Menu: Contacter support", Action::menu_handlers, "contactSupport"},
    {"training_videos", "Menu: Vidéos formation", Action::menu_handlers, "trainingVideos"},
    {"community_forum", "Menu: Forum communauté", Action::menu_handlers, "communityForum"},
    {"about", "Menu: À propos", Action::menu_handlers, "about"},
    {"license", "Menu: Licence d'utilisation", Action::menu_handlers, "usageLicense"},
    {"corv_verify_file", "Menu: Vérifier fichier .corv", Action::menu_handlers, "corvVerifyFile"},
    {"corv_pki_status", "Menu: Statut PKI Corvane", Action::menu_handlers, "corvPkiStatus"},
    {"corv_export_corv", "Menu: Export .corv", Action::menu_handlers, "corvExport"},
    {"corv_import_corv", "Menu: Import .corv", Action::menu_handlers, "corvImport"},
    {"corv_sign_file", "Menu: Signer fichier .corv", Action::menu_handlers, "corvSignFile"},
    {"corv_my_cert", "Menu: Mon certificat laboratoire", Action::menu_handlers, "corvMyCert"},
    {"corv_request_cert", "Menu: Demander certificat", Action::menu_handlers, "corvRequestCert"},
    {"corv_renew_cert", "Menu: Renouveler certificat", Action::menu_handlers, "corvRenewCert"},
    {"corv_keyring_manage", "Menu: Carnet de clés CORV", Action::menu_handlers, "corvKeyringManage"},
    {"corv_export_encrypted", "Menu: Export chiffré CORV", Action::menu_handlers, "corvExportEncrypted"},
};
// clang-format on

std::string guarded_call(std::string_view object, std::string_view method) {
  // For object menuHandlers this gives window.menuHandlers, which is used twice: once as the guard
  // and once as the receiver of the call.
  const std::string target = "window." + std::string(object);
  // Example: object menuHandlers and method open give if (window.menuHandlers)
  // window.menuHandlers.open() with no trailing semicolon. The guard tests only the object, not
  // the method.
  return "if (" + target + ") " + target + "." + std::string(method) + "()";
}

// Writes the script for one row from its action. An empty result means the row ends the
// application instead of running a script.
std::optional<std::string> script_for(const DispatchRow& row) {
  switch (row.action) {
    case Action::menu_handlers:
      return guarded_call("menuHandlers", row.method_or_script);
    case Action::standards_handlers:
      return guarded_call("standardsMenuHandlers", row.method_or_script);
    case Action::protection_handlers:
      return guarded_call("protectionMenuHandlers", row.method_or_script);
    case Action::data_handlers:
      return guarded_call("dataMenuHandlers", row.method_or_script);
    // Unlike guarded_call, this guard reads the method through optional chaining, so the call runs
    // only when the object exists and has a truthy member of that name. Example: showProfile gives
    // if (window.userMenuHandlers?.showProfile) window.userMenuHandlers.showProfile();
    case Action::user_handlers: {
      const std::string method(row.method_or_script);
      return "if (window.userMenuHandlers?." + method + ") window.userMenuHandlers." + method +
             "();";
    }
    // The row's text is returned as an owning string, exactly as written in the table.
    case Action::script:
      return std::string(row.method_or_script);
    case Action::quit:
      // The only action with no script; dispatch_menu_click reads the empty optional as the signal
      // to quit.
      return std::nullopt;
  }
  // A value outside the enumerators would also give no script, and dispatch_menu_click would treat
  // that as quit. Every row in the table uses a named enumerator.
  return std::nullopt;
}

}  // namespace

// Scans the table in order, so each lookup makes up to one comparison per row. The first match is
// returned with its script already written; an id that matches no row gives nothing.
std::optional<MenuCommand> find_menu_command(std::string_view id) {
  for (const auto& row : dispatch_rows) {
    if (row.id == id)
      return MenuCommand{std::string(row.id), std::string(row.log_line), script_for(row)};
  }
  return std::nullopt;
}

// Builds owning copies of the ids so the result does not depend on the table's views. The result
// has one entry per row.
std::vector<std::string> menu_command_ids() {
  std::vector<std::string> ids;
  for (const auto& row : dispatch_rows) ids.emplace_back(row.id);
  return ids;
}

// Keeps no state between clicks. Each call does one lookup and then one of three things: nothing,
// quit, or evaluate a script.
void dispatch_menu_click(std::string_view id, Window& window,
                         const std::function<void()>& quit_application) {
  const auto command = find_menu_command(id);
  // An unknown id returns before logging, so it leaves no line in the log.
  if (!command) return;
  log::out(command->log_line);
  if (!command->script) {
    // Flushed first because the callback given by main stops the server and ends the process, and
    // the quit line must be written out before that happens.
    log::flush();
    quit_application();
    // Returns even if the quit callback comes back, so nothing after it runs for a quit row.
    return;
  }
  // No result is read back, so a script that fails in the page leaves no trace here apart from the
  // logged line.
  window.eval(*command->script);
}

}  // namespace corvane

#include "shell/gtk/page_policy.hpp"

#include <algorithm>
#include <utility>

#include "platform/log.hpp"
#include "shell/common/admission.hpp"
#include "shell/gtk/web_window.hpp"

namespace corvane::shell::gtk {
namespace {

// Where a navigation that main does not perform goes instead.
void send_elsewhere(WebWindow& window, NavigationAction action, const char* target) {
  if (action == NavigationAction::drop)
    return log::out(navigation_dropped_text(window.label(), target));
  // No page waits for this answer, so a failure is only logged.
  if (auto opened = window.open_with_system(target); !opened)
    log::err(std::string("[App] ") + target + ": " + opened.error());
}

void carry_out(WebWindow& window, NavigationAction action, const char* target,
               WebKitPolicyDecision* decision) {
  if (action == NavigationAction::proceed) return;
  // Stopped first, so that the page has let go of it before anything else happens.
  webkit_policy_decision_ignore(decision);
  send_elsewhere(window, action, target);
}

// window.open and its kind: no second window ever opens; the target goes where the
// navigation rule sends it.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* navigation, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const char* current = webkit_web_view_get_uri(view);
  const std::string label = window.label();
  const NavigationAction action = decide_navigation(
      {label, NavigationKind::new_window, false, target ? target : "", current ? current : ""});
  if (action != NavigationAction::proceed) send_elsewhere(window, action, target ? target : "");
  return nullptr;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  const std::string label = window.label();
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The top document is about to be replaced, by whatever means and after any redirect.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* target =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const NavigationAction action = decide_top_document(label, target ? target : "");
    if (action == NavigationAction::proceed) return FALSE;
    carry_out(window, action, target ? target : "", decision);
    return TRUE;
  }
  WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const char* current = webkit_web_view_get_uri(view);
  const auto navigation_type = webkit_navigation_action_get_navigation_type(navigation);
  // The shell's own load carries no user gesture, and matches once.
  const bool shell_initiated = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                               navigation_type == WEBKIT_NAVIGATION_TYPE_OTHER &&
                               !webkit_navigation_action_is_user_gesture(navigation) &&
                               window.take_shell_load(target ? target : "");
  const NavigationRequest request{label,
                                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                      ? NavigationKind::new_window
                                      : NavigationKind::navigation,
                                  navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                                  target ? target : "",
                                  current ? current : "",
                                  shell_initiated};
  const NavigationAction action = decide_navigation(request);
  if (action == NavigationAction::proceed) return FALSE;
  carry_out(window, action, target ? target : "", decision);
  return TRUE;
}

// A top-document load that fails before any answer (no such host, a refused connection) would
// show WebKit's error page in its place; one main may not show goes to the system handler
// instead, and the page before it stays. A load stopped by the response rule shows nothing.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error,
                        gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return TRUE;
  if (event != WEBKIT_LOAD_STARTED) return FALSE;
  const NavigationAction action = decide_top_document(window.label(), uri ? uri : "");
  if (action == NavigationAction::proceed) return FALSE;
  send_elsewhere(window, action, uri ? uri : "");
  return TRUE;
}

// WebKit's context-menu actions, by what they do; any other entry is kept.
constexpr std::pair<WebKitContextMenuAction, ContextMenuEntry> context_entries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, ContextMenuEntry::navigation},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, ContextMenuEntry::navigation},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, ContextMenuEntry::navigation},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, ContextMenuEntry::navigation},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, ContextMenuEntry::inspection},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, ContextMenuEntry::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, ContextMenuEntry::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, ContextMenuEntry::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, ContextMenuEntry::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, ContextMenuEntry::new_window},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, ContextMenuEntry::download},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, ContextMenuEntry::download},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, ContextMenuEntry::download},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, ContextMenuEntry::download},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, ContextMenuEntry::open_link},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, ContextMenuEntry::editing},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, ContextMenuEntry::editing},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, ContextMenuEntry::editing},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, ContextMenuEntry::editing},
};

ContextMenuEntry entry_of(WebKitContextMenuAction action) {
  for (const auto& [known, entry] : context_entries)
    if (known == action) return entry;
  return ContextMenuEntry::other;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (!keep_context_menu_entry(entry_of(webkit_context_menu_item_get_stock_action(item))))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (permission_granted())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void connect_page_policy(WebKitWebView* view, WebWindow& window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace corvane::shell::gtk

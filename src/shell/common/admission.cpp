/*
 * Makes bridge-admission and navigation decisions from parsed origins alone. Embedded pages are
 * admitted in every window and the server's page origin only in main. Frames and opaque origins
 * are never admitted. Whenever a navigation leaves the permitted set, leave hands it to the system
 * if the opener rule accepts it, and otherwise drops it.
 */
#include "shell/common/admission.hpp"

#include "backend/server_address.hpp"
#include "commands/opener.hpp"
#include "shell/common/application.hpp"

namespace corvane::shell {

bool is_admitted(std::string_view window_label, const Origin& origin, bool top_frame) {
  if (!top_frame || origin.opaque) return false;
  const std::string text = origin.text();
  if (text == embedded_origin) return true;
  return window_label == main_label && text == server_address::page_origin;
}

std::string no_access_text(const Origin& origin, std::string_view window_label) {
  return "no access is defined for the page " + origin.text() + " in window " +
         std::string(window_label);
}

bool same_origin(const Origin& a, const Origin& b) {
  return !a.opaque && !b.opaque && a == b;
}

namespace {

NavigationAction leave(std::string_view target) {
  return is_openable_target(target) ? NavigationAction::open_with_system : NavigationAction::drop;
}

bool is_embedded(const Origin& origin) {
  return !origin.opaque && origin.text() == embedded_origin;
}

}  // namespace

NavigationAction decide_navigation(const NavigationRequest& request) {
  const Origin target = origin_of(request.target);
  const Origin current = origin_of(request.current);
  // This check comes first, so a new window is never opened, not even for the shell.
  if (request.kind == NavigationKind::new_window) return leave(request.target);
  // Shell loads of embedded pages skip every later check, including the scheme rule.
  if (request.shell_initiated && is_embedded(target)) return NavigationAction::proceed;
  // The shell's scheme answers its own pages only: a remote page may neither show nor frame it.
  if (target.scheme == embedded_scheme && !is_embedded(current)) return NavigationAction::drop;
  // Only link clicks are sent out for another origin; other navigations proceed here and meet
  // decide_top_document.
  if (request.link_click && !same_origin(target, current)) return leave(request.target);
  return NavigationAction::proceed;
}

NavigationAction decide_top_document(std::string_view window_label, std::string_view target) {
  if (window_label != main_label) return NavigationAction::proceed;
  const Origin to = origin_of(target);
  const std::string text = to.text();
  // Both of the server's origins, page and API, count for window main.
  if (!to.opaque && (text == server_address::page_origin || text == server_address::api_origin))
    return NavigationAction::proceed;
  if (is_embedded(to)) return NavigationAction::proceed;
  return leave(target);
}

std::string navigation_dropped_text(std::string_view window_label, std::string_view target) {
  return "[App] Navigation refused in window " + std::string(window_label) + ": " +
         std::string(target);
}

bool keep_context_menu_entry(ContextMenuEntry entry) {
  // Every entry kind other than editing and other is removed.
  return entry == ContextMenuEntry::editing || entry == ContextMenuEntry::other;
}

}  // namespace corvane::shell

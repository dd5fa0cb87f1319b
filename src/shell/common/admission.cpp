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

NavigationAction decide_navigation(const NavigationRequest& request) {
  const bool leaves =
      request.kind == NavigationKind::new_window ||
      (request.link_click && !same_origin(origin_of(request.target), origin_of(request.current)));
  if (!leaves) return NavigationAction::proceed;
  return is_openable_target(request.target) ? NavigationAction::open_with_system
                                            : NavigationAction::drop;
}

bool keep_context_menu_entry(ContextMenuEntry entry) {
  return entry == ContextMenuEntry::editing || entry == ContextMenuEntry::other;
}

}  // namespace corvane::shell

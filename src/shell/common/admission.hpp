#pragma once
// Who may use the page bridge, and where a window may go: plain decisions every backend asks.
#include <string>
#include <string_view>

#include "platform/origin.hpp"

namespace corvane::shell {

// The scheme and origin of the pages carried inside the executable.
inline constexpr std::string_view embedded_scheme = "corvane";
inline constexpr std::string_view embedded_origin = "corvane://localhost";

// Whether a document of `origin`, in the window labelled `window_label`, may use the bridge.
// Embedded pages may in every window; the analysis server's own origin only in window main.
// Frames never do.
bool is_admitted(std::string_view window_label, const Origin& origin, bool top_frame);

// The answer to every call of a page that is not admitted.
std::string no_access_text(const Origin& origin, std::string_view window_label);

// Two origins are the same only when neither is opaque and every part matches.
bool same_origin(const Origin& a, const Origin& b);

enum class NavigationKind {
  navigation,  // a page of the window (its own or a frame's) is to be replaced
  new_window,  // window.open, target=_blank and the like
};

struct NavigationRequest {
  std::string_view window_label;
  NavigationKind kind = NavigationKind::navigation;
  bool link_click = false;   // the user followed a link
  std::string_view target;   // where the navigation would go
  std::string_view current;  // the address the window shows now
  // The shell itself loads one of its pages (not a page's doing): always allowed.
  bool shell_initiated = false;
};

enum class NavigationAction {
  proceed,           // the window loads the target itself
  open_with_system,  // the target goes to the system's handler instead
  drop,              // nothing happens
};

// Asked before a navigation starts. New windows never open; a link to another origin leaves
// for the system browser rather than replacing the interface; pages from outside never reach
// the shell's own scheme. What goes to the system handler must pass the opener rule.
NavigationAction decide_navigation(const NavigationRequest& request);

// Asked when the top document of a window is about to be replaced by `target` (the address
// after any redirect), whatever started it: a link, a form, a script, a refresh, a redirect, a
// frame. Window main shows only the analysis server's pages (under either of its names) and
// the shell's own (which no remote page can reach, by the navigation rule); the other windows
// go anywhere the navigation rule let them.
NavigationAction decide_top_document(std::string_view window_label, std::string_view target);

// The log line of a navigation that was not performed.
std::string navigation_dropped_text(std::string_view window_label, std::string_view target);

// Entries of the page's context menu, by what they do.
enum class ContextMenuEntry {
  editing,
  navigation,
  inspection,
  new_window,
  download,
  open_link,
  sharing,  // print, share, send to another device
  other
};

// Editing entries stay; navigation, reload, inspection, new-window, download, open-link and
// sharing entries go.
bool keep_context_menu_entry(ContextMenuEntry entry);

// Notifications, location, camera, microphone and every other permission a page may ask for.
constexpr bool permission_granted() {
  return false;
}

}  // namespace corvane::shell

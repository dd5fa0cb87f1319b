/*
 * Sorts WebView2's own context-menu items by name into the kinds of ContextMenuEntry, so the
 * common rule can keep or remove each kind. Only names in the table get a kind of their own.
 */
#include "shell/webview2/context_menu.hpp"

#include <utility>

namespace corvane::shell::webview2 {
namespace {

// The names WebView2 gives its own items; any other (a spelling suggestion, say) is kept.
constexpr std::pair<std::string_view, ContextMenuEntry> entries[] = {
    {"cut", ContextMenuEntry::editing},
    {"copy", ContextMenuEntry::editing},
    {"paste", ContextMenuEntry::editing},
    {"pasteAndMatchStyle", ContextMenuEntry::editing},
    {"selectAll", ContextMenuEntry::editing},
    {"undo", ContextMenuEntry::editing},
    {"redo", ContextMenuEntry::editing},
    {"emoji", ContextMenuEntry::editing},
    {"back", ContextMenuEntry::navigation},
    {"forward", ContextMenuEntry::navigation},
    {"reload", ContextMenuEntry::navigation},
    {"inspectElement", ContextMenuEntry::inspection},
    {"openLinkInNewWindow", ContextMenuEntry::new_window},
    {"saveAs", ContextMenuEntry::download},
    {"saveImageAs", ContextMenuEntry::download},
    {"saveLinkAs", ContextMenuEntry::download},
    {"saveMediaAs", ContextMenuEntry::download},
    {"saveFrameAs", ContextMenuEntry::download},
    {"copyLinkLocation", ContextMenuEntry::open_link},
    {"copyLinkToHighlight", ContextMenuEntry::open_link},
    {"copyImage", ContextMenuEntry::download},
    {"copyImageLocation", ContextMenuEntry::download},
    {"print", ContextMenuEntry::sharing},
    {"share", ContextMenuEntry::sharing},
    {"createQrCode", ContextMenuEntry::sharing},
    {"webCapture", ContextMenuEntry::sharing},
    {"sendTabToSelf", ContextMenuEntry::sharing},
    {"translate", ContextMenuEntry::sharing},
    {"readAloud", ContextMenuEntry::sharing},
};

}  // namespace

// A linear scan with exact, case-sensitive comparison: "copy" gives editing, "saveLinkAs" gives
// download, and any name absent from the table gives other.
ContextMenuEntry context_entry_of(std::string_view item_name) {
  for (const auto& [name, entry] : entries)
    if (name == item_name) return entry;
  return ContextMenuEntry::other;
}

}  // namespace corvane::shell::webview2

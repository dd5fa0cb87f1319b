#pragma once
// WebView2's context-menu items, by their names, sorted into the kinds the common rule keeps
// or removes.
#include <string_view>

#include "shell/common/admission.hpp"

namespace corvane::shell::webview2 {

ContextMenuEntry context_entry_of(std::string_view item_name);

}  // namespace corvane::shell::webview2

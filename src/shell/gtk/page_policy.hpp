#pragma once
// WebKit's navigation, context-menu and permission signals, answered by the common rules.
#include <webkit2/webkit2.h>

namespace corvane::shell::gtk {

class WebWindow;

void connect_page_policy(WebKitWebView* view, WebWindow& window);

}  // namespace corvane::shell::gtk

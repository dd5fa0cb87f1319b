#pragma once
// The environment's options: the shell's own scheme registered as a custom scheme, so that its
// pages have an origin of their own ("corvane://localhost") and are served by the shell.
#include <windows.h>
// after windows.h
#include "WebView2.h"
#include "shell/webview2/com.hpp"

namespace corvane::shell::webview2 {

ComRef<ICoreWebView2EnvironmentOptions> environment_options();

}  // namespace corvane::shell::webview2

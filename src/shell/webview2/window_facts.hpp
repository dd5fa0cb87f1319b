#pragma once
// What a page's window queries report, read from Win32 in logical pixels.
#include <windows.h>

#include "shell/common/window_queries.hpp"

namespace corvane::shell::webview2 {

WindowFacts read_window_facts(HWND window);

}  // namespace corvane::shell::webview2

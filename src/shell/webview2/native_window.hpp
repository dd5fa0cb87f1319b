#pragma once
// The top-level windows as the application asks for them: styles, a client area of the given size
// in logical pixels at the monitor's scale, centred on the monitor's work area, the program's icon.
#include <windows.h>

#include "shell/common/application.hpp"

namespace corvane::shell::webview2 {

inline constexpr const wchar_t* window_class_name = L"org.corvane.Corvane.Window";

struct WindowStyle {
  DWORD style = 0;
  DWORD extended = 0;
};

WindowStyle window_style(const WindowSpec& spec);

// The outer rectangle of a window whose client area is the requested width and height at `dpi`,
// centred on `work_area`.
RECT window_rectangle(const WindowSpec& spec, bool has_menu, UINT dpi, const RECT& work_area);

// Registers the class once; `procedure` receives every window's messages.
bool register_window_class(WNDPROC procedure);

// Creates the window hidden (the caller shows it), with `menu` as its bar when given, and
// `data` in its user data.
HWND create_native_window(const WindowSpec& spec, HMENU menu, void* data);

// The scale of the monitor a window is on (or would be, at that rectangle): 96 is 100 %.
UINT dpi_for(HWND window);

// Per-monitor DPI awareness (v2) for the process, where the system has it.
void enable_per_monitor_dpi_awareness();

}  // namespace corvane::shell::webview2

/*
 * Gathers a Win32 window's geometry, title, state flags, theme preference and monitor list into
 * one WindowFacts. Window and client positions and sizes are turned into logical pixels by
 * dividing by the window's DPI scale. Monitor geometry stays in physical pixels but carries that
 * same scale.
 */
#include "shell/webview2/window_facts.hpp"

#include <vector>

#include "shell/webview2/com.hpp"
#include "shell/webview2/native_window.hpp"

namespace corvane::shell::webview2 {
namespace {

// Physical pixels to logical ones at `scale`.
int logical(long value, double scale) {
  // Rounds half away from zero. For example, 301 at 1.5 gives 200.67 + 0.5, which truncates to
  // 201. And -3 at 2.0 gives -1.5 - 0.5, which becomes -2.
  return int(double(value) / scale + (value < 0 ? -0.5 : 0.5));
}

MonitorFacts monitor_facts(HMONITOR monitor, double scale) {
  MONITORINFOEXW info{};
  // GetMonitorInfoW fills szDevice only when cbSize announces the extended MONITORINFOEXW
  // structure.
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  MonitorFacts facts;
  facts.name = narrow(info.szDevice);
  facts.position = {int(info.rcMonitor.left), int(info.rcMonitor.top)};
  facts.size = {int(info.rcMonitor.right - info.rcMonitor.left),
                int(info.rcMonitor.bottom - info.rcMonitor.top)};
  facts.scale_factor = scale;
  return facts;
}

// Windows keeps the user's choice of dark applications in the registry.
bool apps_use_dark_theme() {
  // Starting at 1 means a missing value or failed read counts as light. The result is dark only
  // when the read succeeds and returns 0.
  DWORD light = 1, size = sizeof light;
  return RegGetValueW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light,
                      &size) == ERROR_SUCCESS &&
         light == 0;
}

}  // namespace

WindowFacts read_window_facts(HWND window) {
  WindowFacts facts;
  // A null window yields default-constructed facts.
  if (!window) return facts;
  // 96 DPI is 100%, so 144 DPI gives a scale of 1.5.
  const double scale = dpi_for(window) / 96.0;
  facts.scale_factor = scale;
  RECT outer{};
  GetWindowRect(window, &outer);
  RECT inner{};
  GetClientRect(window, &inner);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  facts.outer_position = {logical(outer.left, scale), logical(outer.top, scale)};
  facts.outer_size = {logical(outer.right - outer.left, scale),
                      logical(outer.bottom - outer.top, scale)};
  facts.inner_position = {logical(origin.x, scale), logical(origin.y, scale)};
  // A client rectangle's origin is 0,0, so its right and bottom edges are its width and height.
  facts.inner_size = {logical(inner.right, scale), logical(inner.bottom, scale)};
  wchar_t title[512] = {};
  GetWindowTextW(window, title, int(std::size(title)));
  facts.title = narrow(title);
  facts.dark_theme = apps_use_dark_theme();

  facts.current_monitor = monitor_facts(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), scale);
  facts.primary_monitor =
      monitor_facts(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), scale);
  // The captureless lambda converts to the callback type and reaches facts through LPARAM.
  // Returning TRUE continues enumeration.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        auto& found = *reinterpret_cast<WindowFacts*>(data);
        found.monitors.push_back(monitor_facts(monitor, found.scale_factor));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&facts));

  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  facts.minimized = IsIconic(window);
  facts.maximized = IsZoomed(window);
  facts.fullscreen = false;  // the shell never makes a window fullscreen
  facts.focused = GetForegroundWindow() == window;
  facts.decorated = (style & WS_CAPTION) == WS_CAPTION;
  facts.resizable = (style & WS_THICKFRAME) != 0;
  facts.deletable = true;
  facts.visible = IsWindowVisible(window);
  return facts;
}

}  // namespace corvane::shell::webview2

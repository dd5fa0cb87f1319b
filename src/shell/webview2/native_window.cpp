/*
 * Computes styles and placement for the application's top-level windows and creates them, all from
 * one registered class. window_rectangle scales the requested client size from 96-DPI logical
 * pixels to physical pixels, grows it by the frame and menu, then centres it. Where user32 has the
 * DPI-aware adjustment, it is used; otherwise the plain one is. create_native_window gives it the
 * work area of the monitor under the cursor. Newer user32 functions are looked up by name and
 * callers fall back when they are absent.
 */
#include "shell/webview2/native_window.hpp"

#include "shell/webview2/com.hpp"

namespace corvane::shell::webview2 {
namespace {

// Functions of Windows 10 1607 and later, found at run time so that the program starts
// (and says what is missing) elsewhere.
template <typename Function>
Function user32_entry(const char* name) {
  // Yields null when user32 lacks the export; every caller checks for null before calling.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

WindowStyle window_style(const WindowSpec& spec) {
  WindowStyle result;
  if (spec.decorated) {
    result.style = WS_OVERLAPPEDWINDOW;
    // A fixed-size decorated window keeps its caption, system menu and minimize box.
    if (!spec.resizable) result.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    result.style = WS_POPUP | WS_CLIPCHILDREN;
    // Without a frame the window still has its taskbar button and system menu.
    result.style |= WS_SYSMENU | WS_MINIMIZEBOX;
    result.extended = WS_EX_APPWINDOW;
  }
  // Both branches end up with WS_CLIPCHILDREN, so painting the parent leaves the web view's child
  // area alone.
  result.style |= WS_CLIPCHILDREN;
  return result;
}

RECT window_rectangle(const WindowSpec& spec, bool has_menu, UINT dpi, const RECT& work_area) {
  const WindowStyle style = window_style(spec);
  // For example, an 800-pixel width at dpi 144 becomes MulDiv(800, 144, 96) = 1200 pixels.
  RECT rectangle{0, 0, MulDiv(spec.width, int(dpi), 96), MulDiv(spec.height, int(dpi), 96)};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Static, so the lookup happens once per process.
  static const auto adjust_for_dpi = user32_entry<Adjust>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi)
    adjust_for_dpi(&rectangle, style.style, has_menu, style.extended, dpi);
  else
    AdjustWindowRectEx(&rectangle, style.style, has_menu, style.extended);
  // The adjustment grows the rectangle outward into negative left and top, so the size is taken as
  // differences.
  const int width = rectangle.right - rectangle.left;
  const int height = rectangle.bottom - rectangle.top;
  // For example, a work area 1920 wide and a window 1216 wide give left = (1920 - 1216) / 2 = 352.
  // A window wider than the work area starts before its left edge.
  const int left = work_area.left + ((work_area.right - work_area.left) - width) / 2;
  const int top = work_area.top + ((work_area.bottom - work_area.top) - height) / 2;
  return RECT{left, top, left + width, top + height};
}

bool register_window_class(WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Uses the executable's icon resource with id 1, for both the large and the small icon.
  type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
  type.hIconSm = type.hIcon;
  type.hbrBackground = CreateSolidBrush(RGB(0x0a, 0x0e, 0x1a));  // the pages' background
  type.lpszClassName = window_class_name;
  // Finding the class already registered counts as success, so a repeated call returns true.
  return RegisterClassExW(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

UINT dpi_for(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = user32_entry<GetDpi>("GetDpiForWindow");
  // With no window yet, or no GetDpiForWindow, the screen DC's DPI is used instead; a zero reading
  // becomes 96.
  if (window && get_dpi) return get_dpi(window);
  HDC screen = GetDC(nullptr);
  const UINT dpi = UINT(GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(nullptr, screen);
  return dpi ? dpi : 96;
}

HWND create_native_window(const WindowSpec& spec, HMENU menu, void* data) {
  const WindowStyle style = window_style(spec);
  // The monitor the window will open on: where the cursor is, as a new window would.
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // A cursor that lies off every monitor falls back to the primary monitor.
  GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT place = window_rectangle(spec, menu != nullptr, dpi_for(nullptr), monitor.rcWork);
  // The style has no WS_VISIBLE, so the window starts hidden. `data` reaches the window procedure
  // as the creation parameter.
  return CreateWindowExW(style.extended, window_class_name, wide(spec.title).c_str(), style.style,
                         place.left, place.top, place.right - place.left, place.bottom - place.top,
                         nullptr, menu, GetModuleHandleW(nullptr), data);
}

void enable_per_monitor_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (const auto set_context = user32_entry<SetContext>("SetProcessDpiAwarenessContext"))
    set_context(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
}

}  // namespace corvane::shell::webview2

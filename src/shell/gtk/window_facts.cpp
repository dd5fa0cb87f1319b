/*
 * Reads a GTK window's geometry, state, title, theme and monitors into a WindowFacts snapshot for
 * the common window-query answers. A window that is not yet realized has no GdkWindow. Its
 * positions, frame and state then stay zero, and its current monitor falls back to monitor 0.
 */
#include "shell/gtk/window_facts.hpp"

namespace corvane::shell::gtk {
namespace {

// A null monitor gives an empty optional. GDK's integer scale factor is stored as a double.
std::optional<MonitorFacts> monitor_facts(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorFacts{model ? model : "",
                      {area.x, area.y},
                      {area.width, area.height},
                      double(gdk_monitor_get_scale_factor(monitor))};
}

bool desktop_theme_is_dark() {
  gboolean prefer_dark = FALSE;
  char* theme = nullptr;
  // Both settings are read in one call. The theme name comes back as a new string and is freed
  // after theme_is_dark has judged it together with the preference flag.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &theme, nullptr);
  const bool dark = theme_is_dark(prefer_dark, theme ? theme : "");
  g_free(theme);
  return dark;
}

}  // namespace

WindowFacts read_window_facts(GtkWidget* window, GtkWidget* view) {
  GtkWindow* gtk_window = GTK_WINDOW(window);
  GdkWindow* toplevel = gtk_widget_get_window(window);
  GdkWindow* inner = view ? gtk_widget_get_window(view) : nullptr;
  const GdkWindowState state = toplevel ? gdk_window_get_state(toplevel) : GdkWindowState(0);
  GdkDisplay* display = gtk_widget_get_display(window);

  WindowFacts facts;
  facts.scale_factor = gtk_widget_get_scale_factor(window);
  // gdk_window_get_origin gives root-window coordinates of the view's own GdkWindow.
  if (inner) gdk_window_get_origin(inner, &facts.inner_position.x, &facts.inner_position.y);
  GdkRectangle frame{};
  // Frame extents include the window manager's decorations, so the outer size can exceed the
  // view's allocation by their width.
  if (toplevel) gdk_window_get_frame_extents(toplevel, &frame);
  facts.outer_position = {frame.x, frame.y};
  facts.outer_size = {frame.width, frame.height};
  if (view) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(view, &allocation);
    facts.inner_size = {allocation.width, allocation.height};
  }
  const char* title = gtk_window_get_title(gtk_window);
  facts.title = title ? title : "";
  facts.dark_theme = desktop_theme_is_dark();

  // Monitor 0 stands in both for the current monitor of an unrealized window and for a missing
  // primary monitor.
  GdkMonitor* first = gdk_display_get_monitor(display, 0);
  facts.current_monitor =
      monitor_facts(toplevel ? gdk_display_get_monitor_at_window(display, toplevel) : first);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  facts.primary_monitor = monitor_facts(primary ? primary : first);
  // Monitors that GDK returns as null are skipped, so the list can be shorter than the monitor
  // count.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (auto monitor = monitor_facts(gdk_display_get_monitor(display, i)))
      facts.monitors.push_back(*monitor);

  facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  facts.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  facts.focused = gtk_window_is_active(gtk_window);
  facts.decorated = gtk_window_get_decorated(gtk_window);
  facts.resizable = gtk_window_get_resizable(gtk_window);
  facts.deletable = gtk_window_get_deletable(gtk_window);
  facts.visible = gtk_widget_get_visible(window);
  return facts;
}

}  // namespace corvane::shell::gtk

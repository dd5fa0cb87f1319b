// The GTK application: start-up, the windows by label, the menu bar's actions, signals, and the
// bridge's delivery of events across windows.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/log.hpp"
#include "shell/common/embedded_assets.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/scheme.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/gtk/webkit_workarounds.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {
namespace gtk {
namespace {

// Icon size in pixels. At four bytes per pixel the embedded image must be exactly 256 × 198 × 4 =
// 202,752 bytes.
constexpr int window_icon_width = 256;
constexpr int window_icon_height = 198;

// Logs the error and flushes the log so the line is written. It then exits with status 1 through
// std::_Exit, which runs no atexit handlers or static destructors.
[[noreturn]] void fatal(const std::string& error) {
  log::err("error while running Corvane application: " + error);
  log::flush();
  std::_Exit(1);
}

// One image, carried in the executable, is the icon of every window.
void set_default_window_icon() {
  auto icon = assets::find_asset("/icon-256x198.rgba");
  // A missing asset, or one whose length differs from the expected size, leaves the default icon
  // unchanged.
  if (!icon || icon->content.size() != size_t(window_icon_width) * window_icon_height * 4) return;
  // g_bytes_new copies the content, and the pixbuf reads its pixels from those bytes. Once the
  // pixbuf is handed to GTK, both local references are released.
  GBytes* bytes = g_bytes_new(icon->content.data(), icon->content.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, window_icon_width,
                                window_icon_height, window_icon_width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// Owns the GtkApplication, the shared WebKit context, the menu model and every opened window. It
// is both the Application that the configuration's setup works with and the WindowOwner that
// windows call back into.
class GtkShell final : public Application, public WindowOwner {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}

  int run(int argc, char** argv) {
    // The window class matches the desktop entry's StartupWMClass.
    g_set_prgname(application_id);
    gdk_set_program_class(application_id);
    g_set_application_name("Corvane");
    // NON_UNIQUE makes each launch run as its own instance instead of forwarding to one already
    // running.
    app_ = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
    // Both signals carry `this` as user data, so the GtkShell must outlive g_application_run.
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->startup();
                     }),
                     this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    // Blocks in GLib's main loop until the application quits; the result is the process exit
    // status.
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    g_object_unref(app_);
    return status;
  }

  // Application
  std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) override {
    // Every window is built from the same context and menu model, so all windows share website
    // data and one menu bar.
    auto window = WebWindow::create(*this, {app_, context_, menubar_}, spec);
    if (!window) return std::unexpected(window.error());
    // Nothing in this class removes entries from windows_, so lookups and delivery filter by
    // alive().
    windows_.push_back(*window);
    return WindowHandle(*window);
  }
  WindowHandle find_window(std::string_view label) override {
    // Returns the first live window with this label, or null if there is none.
    for (const auto& window : windows_)
      if (window->label() == label && window->alive()) return window;
    return nullptr;
  }
  SharedState& state() override { return state_; }
  void bring_to_front(const std::string& activation_token) override {
    // Runs through post_to_main, so windows_ and the GTK widgets are touched only on the main
    // thread. The token is copied into the task.
    post_to_main([this, activation_token] {
      auto shown = [this](std::string_view label) {
        for (const auto& window : windows_)
          if (window->label() == label && window->is_shown()) return window;
        return std::shared_ptr<WebWindow>();
      };
      // The main window is preferred, and the splash window is used only when no main window is
      // shown. If neither is shown, nothing happens.
      auto window = shown(main_label);
      if (!window) window = shown(splash_label);
      if (window) window->present(activation_token);
    });
  }

  // WindowOwner
  void close_requested(Window& window) override {
    if (config_.close_requested) config_.close_requested(window);
  }
  void deliver_everywhere(const std::string& event, const Json& payload,
                          const std::string& from) override {
    for (const auto& window : windows_)
      if (window->alive() && window->page_admitted()) window->deliver(event, payload, from);
  }
  std::expected<Json, std::string> command(std::string_view name, const Json& arguments,
                                           Window& window) override {
    // Without a configured handler, every command fails with this text.
    if (!config_.command) return std::unexpected(std::string("no command handler"));
    return config_.command(name, arguments, window);
  }
  // False when no verifier is configured.
  bool server_verified() override { return config_.server_verified && config_.server_verified(); }

 private:
  void startup() {
    // Website data and cache live in per-user directories named after the application id, under
    // the user's data and cache homes.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + application_id;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + application_id;
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager, so the local one is dropped.
    g_object_unref(data);
    // The scheme is registered on the context before any window is created from it.
    register_embedded_scheme(context_);

    install_menu_actions(
        app_,
        [this](const std::string& id) {
          // Menu clicks reach the main window only, and are ignored when there is no live main
          // window or no handler.
          if (auto main = find_window(main_label); main && config_.menu_click)
            config_.menu_click(id, *main);
        },
        [this](const char* command) {
          // Editing commands act on whichever live window is active.
          for (const auto& window : windows_)
            if (window->alive() && window->is_active()) window->execute_editing_command(command);
        });
    menubar_ = build_menu_model(config_.menu);

    // Ending the session (or Ctrl+C in a terminal) closes the windows as their close buttons
    // would, so the analysis server is stopped rather than left behind.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      // Each of these signals asks every live window to close. G_SOURCE_CONTINUE keeps the source
      // installed, so a repeated signal asks again.
      g_unix_signal_add(
          signal_number,
          +[](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->close_all();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    set_default_window_icon();
  }

  void activate() {
    // Later activate signals return at once, so the main window and setup happen only once.
    if (activated_) return;
    activated_ = true;
    // The hold spans creating the main window and running setup, and is released at the end of
    // activate.
    g_application_hold(G_APPLICATION(app_));
    // Failure to open the main window or to run setup ends the process through fatal.
    if (auto main = open_window(main_window_spec()); !main) fatal(main.error());
    if (config_.setup) {
      if (auto done = config_.setup(*this); !done) fatal(done.error());
    }
    g_application_release(G_APPLICATION(app_));
  }

  void close_all() {
    for (const auto& window : windows_)
      if (window->alive()) window->request_close();
  }

  ShellConfig config_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMenuModel* menubar_ = nullptr;
  SharedState state_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  bool activated_ = false;
};

}  // namespace
}  // namespace gtk

// The rendering workarounds are applied before the shell, and GTK with it, starts.
int run_application(ShellConfig config, int argc, char** argv) {
  gtk::apply_rendering_workarounds();
  gtk::GtkShell shell(std::move(config));
  return shell.run(argc, argv);
}

}  // namespace corvane::shell

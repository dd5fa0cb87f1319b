/*
 * Runs the GTK application: one GtkApplication, one WebKit context serving embedded assets under
 * its own scheme, a shared menu bar, and a list of windows that each hold a web view. Pages post
 * JSON text to a message handler. handle_message checks the window's key and the page's origin,
 * then routes the invoke, service and emit kinds to the configured command handler, run_service or
 * deliver_everywhere. Every reply is an ok or error object. Other threads reach windows only
 * through MainThreadQueue, which runs their tasks on the GLib main loop in order. startup builds
 * the context, actions, signal handlers and icon; activate opens the main window and runs setup
 * once.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/opener.hpp"
#include "commands/page_services.hpp"
#include "platform/log.hpp"
#include "platform/random.hpp"
#include "shell/embedded_assets.hpp"

namespace corvane::shell {
namespace {

// startup registers this scheme with serve_embedded as its handler. page_admitted accepts its
// pages in every window.
constexpr const char* uri_scheme = "corvane";
constexpr const char* embedded_base = "corvane://localhost/";
// The only remote origin whose pages reach the native side, and only in window main.
constexpr const char* server_origin = "http://localhost:8001";
constexpr const char* message_handler = "corvane";
// serve_embedded replaces every occurrence of this placeholder in an asset with that response's
// nonce.
constexpr const char* style_nonce_placeholder = "{{CSP_NONCE}}";
// The icon asset must be exactly 256 * 198 * 4 = 202752 RGBA bytes, or no icon is set.
constexpr int window_icon_width = 256;
constexpr int window_icon_height = 198;

// Builds the header that each embedded response carries. Scripts may come from the page's own
// origin, inline code, eval and the hash-listed splash script. Styles are allowed by origin,
// inline or by this nonce. Images, fetches and sockets may also reach the server at
// localhost:8001.
std::string content_security_policy(const std::string& nonce) {
  return std::string("default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' ") +
         assets::splash_script_hash + "; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
         "'; img-src 'self' data: blob: http://localhost:8001; connect-src 'self' "
         "http://localhost:8001 "
         "ws://localhost:8001; font-src 'self' data:";
}

// Each byte becomes two hex digits, so 16 bytes give 32 characters. If the random source fails,
// the result is empty, and open_window treats that as failure.
std::string random_text(size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  if (!platform::secure_random_bytes(raw)) return {};
  std::string out;
  for (const unsigned char byte : raw) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

// "scheme://host[:port]" of a URI, the port only when it is not the scheme's default.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://" +
                       (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

// Requests from any thread are run on the main thread, one after another, in the order made.
class MainThreadQueue {
 public:
  // Only the first post after a drain schedules an idle source. Later posts join the queue that
  // this source is already draining, which keeps all tasks in posting order.
  static void post(std::function<void()> task) {
    std::lock_guard guard(mutex());
    tasks().push_back(std::move(task));
    if (!scheduled()) {
      scheduled() = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &drain, nullptr, nullptr);
    }
  }

 private:
  // Each task runs outside the lock, so it may post further tasks, and the same pass picks them
  // up. scheduled is cleared under the same lock as the empty check, so a post racing with the end
  // either lands before it or schedules a new source.
  static gboolean drain(gpointer) {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(mutex());
        if (tasks().empty()) {
          scheduled() = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(tasks().front());
        tasks().pop_front();
      }
      task();
    }
  }
  // Function-local statics give one queue, built on first use and shared by every thread.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::deque<std::function<void()>>& tasks() {
    static std::deque<std::function<void()>> q;
    return q;
  }
  static bool& scheduled() {
    static bool s = false;
    return s;
  }
};

using Respond = std::function<void(const Json&)>;

// An error gives {"ok":false,"error":…} and a value gives {"ok":true,"value":…}; refusal wraps a
// plain text in the error form.
Json answer(std::expected<Json, std::string> result) {
  if (!result) return Json{{"ok", false}, {"error", result.error()}};
  return Json{{"ok", true}, {"value", std::move(*result)}};
}

Json refusal(const std::string& error) {
  return answer(std::unexpected(error));
}

class Shell;

// Pairs a GtkWindow with a WebKitWebView. The overridden Window methods may be called from any
// thread and are carried over by on_main; the other members are for the main thread. The
// first-page flags sit under load_mutex_, because wait_for_page reads them from other threads.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(Shell& shell, std::string label)
      : shell_(shell), label_(std::move(label)), key_(random_text(32)) {}

  std::string label() const override { return label_; }
  void emit(const std::string& event, const Json& payload) override;
  void eval(const std::string& script) override {
    on_main([script](WebWindow& self) { self.run_script(script); });
  }
  void close() override {
    on_main([](WebWindow& self) {
      // GTK sends no close request to a window that was never shown; close it the same way.
      if (gtk_widget_get_realized(self.window)) {
        gtk_window_close(GTK_WINDOW(self.window));
      } else {
        self.request_close();
      }
    });
  }
  void show() override {
    on_main([](WebWindow& self) {
      self.load_deferred_page();
      gtk_widget_show(self.window);
    });
  }
  void focus() override {
    on_main([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window)); });
  }
  void wait_for_page(std::chrono::milliseconds limit) override {
    on_main([](WebWindow& self) { self.load_deferred_page(); });
    std::unique_lock lock(load_mutex_);
    // The predicate also returns on closed_, so destroying the window wakes a waiter before the
    // limit runs out.
    load_changed_.wait_for(lock, limit, [this] { return page_loaded_ || closed_; });
  }
  // Main thread: the close handling a window manager's close button would run.
  void request_close();
  // Main thread: the first page has finished loading, or the window is gone.
  void mark_loaded(bool closed = false) {
    {
      std::lock_guard guard(load_mutex_);
      // A close never counts as a loaded page. For example, a destroy before any load leaves
      // page_loaded_ false and sets closed_.
      page_loaded_ = page_loaded_ || !closed;
      closed_ = closed_ || closed;
    }
    load_changed_.notify_all();
    // Held scripts are taken in both cases, but they run only after a real load, not after a
    // close.
    auto scripts = std::exchange(scripts_after_load_, {});
    if (!closed)
      for (const auto& script : scripts) run_script(script);
  }

  // Main thread only. A script for a page that has not arrived yet runs once it has: run
  // earlier, it would act on the empty document the page then replaces.
  void run_script(const std::string& script) {
    // With no view, the script is dropped, not held.
    if (!view) return;
    if (!page_loaded()) {
      // Held scripts keep their order. Loading the deferred page gives them a document to wait
      // for, since a hidden window would otherwise never load.
      scripts_after_load_.push_back(script);
      load_deferred_page();
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  // Main thread only. A window created hidden is completed and loads its page when it is first
  // used (shown, or given a script), so that start-up spends its time on the visible pages.
  void load_deferred_page() {
    // complete_window is emptied before the checks, so it runs at most once.
    auto complete = std::exchange(complete_window, {});
    if (!view || !complete) return;
    complete();
    // Realized now, the window only needs mapping when it is shown.
    gtk_widget_realize(window);
  }
  bool alive() const { return window != nullptr; }
  // Whether the page now shown may use the native side.
  bool page_admitted() const {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string origin = origin_of(uri);
    if (origin == "corvane://localhost") return true;
    return label_ == main_label && origin == server_origin;
  }

  // These members are public because Shell and the free handlers in this file reach into them
  // directly.
  Shell& shell_;
  const std::string label_;
  const std::string key_;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Builds the menu bar and loads the page; empty once done.
  std::function<void()> complete_window;

 private:
  bool page_loaded() {
    // The lock is needed because wait_for_page and mark_loaded touch the flag from different
    // threads.
    std::lock_guard guard(load_mutex_);
    return page_loaded_;
  }
  // Used only on the main thread, so it needs no lock.
  std::vector<std::string> scripts_after_load_;
  std::mutex load_mutex_;
  std::condition_variable load_changed_;
  bool page_loaded_ = false;
  bool closed_ = false;

  void on_main(std::function<void(WebWindow&)> action) {
    // The action runs only if the object still exists and its GTK window has not been destroyed.
    MainThreadQueue::post([weak = weak_from_this(), action = std::move(action)] {
      if (auto self = weak.lock(); self && self->alive()) action(*self);
    });
  }
};

// Owns every window through windows_. Destroyed windows stay in the list with alive() false, and
// each loop over the list skips them.
class Shell final : public Application {
 public:
  explicit Shell(ShellConfig config) : config_(std::move(config)) {}

  int run(int argc, char** argv) {
    // The window class matches the desktop entry's StartupWMClass.
    g_set_prgname(application_id);
    gdk_set_program_class(application_id);
    g_set_application_name("Corvane");
    // NON_UNIQUE lets each launch run as its own instance, not hand over to one already running.
    app_ = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Shell*>(self)->startup();
                     }),
                     this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<Shell*>(self)->activate();
                     }),
                     this);
    // This blocks until the application quits. GApplication calls startup and then activate from
    // inside it.
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    g_object_unref(app_);
    return status;
  }

  std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) override;
  WindowHandle find_window(std::string_view label) override {
    // A label is found only while its window is alive.
    for (const auto& window : windows_)
      if (window->label_ == label && window->alive()) return window;
    return nullptr;
  }
  SharedState& state() override { return state_; }

  // Sends an event to the listeners of every admitted page, whatever window it is in.
  void deliver_everywhere(const std::string& event, const Json& payload, const std::string& from) {
    // The call does nothing on a page without the deliver function. Event and payload are dumped
    // with ensure_ascii and invalid UTF-8 replaced, so dump does not throw on them. For example,
    // event "x", payload {"a":1} and sender "main" give window.__corvane_deliver &&
    // window.__corvane_deliver("x", {"a":1}, "main").
    const std::string script = "window.__corvane_deliver && window.__corvane_deliver(" +
                               Json(event).dump(-1, ' ', true, Json::error_handler_t::replace) +
                               ", " + payload.dump(-1, ' ', true, Json::error_handler_t::replace) +
                               ", " + Json(from).dump() + ")";
    for (const auto& window : windows_)
      if (window->alive() && window->page_admitted()) window->run_script(script);
  }

  // A message from a page's bridge. Answers {"ok":true,"value":…} or {"ok":false,"error":"…"},
  // at once or, for dialogs, once the user has answered.
  void handle_message(WebWindow& window, const char* text, const Respond& respond) {
    Json message;
    try {
      // Missing text parses as an empty string and is refused as malformed, before any other
      // check.
      message = Json::parse(text ? text : "");
    } catch (const nlohmann::json::exception&) {
      return respond(refusal("malformed message"));
    }
    // A non-object message, or a missing or non-string field, gives an empty string.
    const auto field = [&](const char* name) -> std::string {
      const auto found = message.is_object() ? message.find(name) : message.end();
      return found != message.end() && found->is_string() ? found->get<std::string>()
                                                          : std::string();
    };
    // Every message must carry this window's own key and come from an admitted page; the refusal
    // names the page's origin and the window.
    if (field("key") != window.key_ || !window.page_admitted()) {
      const char* uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
      return respond(refusal("no access is defined for the page " + origin_of(uri) + " in window " +
                             window.label_));
    }
    const std::string kind = field("kind");
    // args defaults to an empty object.
    const Json arguments = message.contains("args") ? message["args"] : Json::object();
    if (kind == "invoke") {
      // Without a configured handler, invoke answers with an error.
      auto result = config_.command ? config_.command(field("command"), arguments, window)
                                    : std::unexpected(std::string("no command handler"));
      return respond(answer(std::move(result)));
    }
    // run_service answers on its own, at once or, for dialogs, later.
    if (kind == "service") return run_service(window, field("name"), arguments, respond);
    if (kind == "emit") {
      // The event reaches every admitted page, the sender's own included, and the sender gets null
      // back at once.
      deliver_everywhere(field("name"), message.contains("payload") ? message["payload"] : Json(),
                         window.label_);
      return respond(answer(Json(nullptr)));
    }
    respond(refusal("unknown message kind"));
  }

  void run_service(WebWindow& window, const std::string& name, const Json& arguments,
                   const Respond& respond);

  void menu_clicked(const std::string& id) {
    // Menu clicks go to the main window only. With no main window alive, or no handler, they are
    // dropped.
    if (auto main = find_window(main_label); main && config_.menu_click)
      config_.menu_click(id, *main);
  }

  void edit_focused(const char* command) {
    // Only active windows that still have a view get the command.
    for (const auto& window : windows_) {
      if (window->alive() && gtk_window_is_active(GTK_WINDOW(window->window)) && window->view)
        webkit_web_view_execute_editing_command(window->view, command);
    }
  }

  void close_all() {
    // Windows are closed as their close buttons would close them, so close_requested runs for each
    // before it is destroyed.
    for (const auto& window : windows_)
      if (window->alive()) window->request_close();
  }

  void close_requested(WebWindow& window) {
    if (config_.close_requested) config_.close_requested(window);
  }

 private:
  void startup();
  void activate();
  void serve_embedded(WebKitURISchemeRequest* request);
  GMenuModel* menu_model(const Menu& menu);

  ShellConfig config_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMenuModel* menubar_ = nullptr;
  SharedState state_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  // Makes activate's body run only once, even if the application is activated again.
  bool activated_ = false;
};

void WebWindow::request_close() {
  // The shell is told first. Destroying then fires the destroy handler, which clears window and
  // view.
  shell_.close_requested(*this);
  if (window) gtk_widget_destroy(window);
}

void WebWindow::emit(const std::string& event, const Json& payload) {
  // Unlike on_main, this does not check alive(), so a destroyed window still broadcasts while its
  // object exists.
  MainThreadQueue::post([weak = weak_from_this(), event, payload] {
    if (auto self = weak.lock()) self->shell_.deliver_everywhere(event, payload, self->label_);
  });
}

[[noreturn]] void fatal(const std::string& error) {
  log::err("error while running Corvane application: " + error);
  log::flush();
  // The log is flushed first, because _Exit skips destructors and atexit handlers.
  std::_Exit(1);
}

// --- Menu bar -------------------------------------------------------------------------------

struct PredefinedItem {
  MenuEntryKind kind;
  const char* label;
  const char* action;
  const char* accel;
};

// Each predefined kind names an app action that startup registers, with its shortcut. A kind found
// neither here nor among menu_model's cases adds no item.
constexpr PredefinedItem predefined_items[] = {
    {MenuEntryKind::cut, "Cu_t", "app.edit-cut", "<Control>x"},
    {MenuEntryKind::copy, "_Copy", "app.edit-copy", "<Control>c"},
    {MenuEntryKind::paste, "_Paste", "app.edit-paste", "<Control>v"},
    {MenuEntryKind::select_all, "Select _All", "app.edit-select-all", "<Control>a"},
};

// Escapes "_" so GTK shows labels unchanged ("&" has no meaning there and passes as is).
std::string plain_label(const std::string& label) {
  // Every underscore is doubled, so GTK shows it and reads no mnemonic. For example, "save_as"
  // becomes "save__as".
  std::string out;
  for (const char c : label) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

// Starts a new section at each separator. Empty sections are dropped, so leading or repeated
// separators leave no extra line. Submenus recurse, and command items fire app.menu-click with
// their id as the string target.
GMenuModel* Shell::menu_model(const Menu& menu) {
  // GMenu draws separators between sections.
  GMenu* result = g_menu_new();
  GMenu* section = g_menu_new();
  const auto close_section = [&] {
    // g_menu_append_section keeps its own reference, so the local one is released and a fresh
    // GMenu takes its place.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(result, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuEntry& entry : menu) {
    switch (entry.kind) {
      case MenuEntryKind::separator:
        close_section();
        break;
      case MenuEntryKind::submenu: {
        GMenuModel* child = menu_model(entry.children);
        g_menu_append_submenu(section, plain_label(entry.label).c_str(), child);
        g_object_unref(child);
        break;
      }
      case MenuEntryKind::command: {
        GMenuItem* item = g_menu_item_new(plain_label(entry.label).c_str(), nullptr);
        g_menu_item_set_action_and_target_value(item, "app.menu-click",
                                                g_variant_new_string(entry.id.c_str()));
        g_menu_append_item(section, item);
        g_object_unref(item);
        break;
      }
      default:
        // A kind that matches no entry in predefined_items adds nothing.
        for (const auto& predefined : predefined_items) {
          if (predefined.kind != entry.kind) continue;
          GMenuItem* item = g_menu_item_new(predefined.label, predefined.action);
          g_menu_item_set_attribute(item, "accel", "s", predefined.accel);
          g_menu_append_item(section, item);
          g_object_unref(item);
        }
    }
  }
  // This closes the last section and then releases the empty GMenu that close_section leaves
  // behind.
  close_section();
  g_object_unref(section);
  return G_MENU_MODEL(result);
}

// --- Start-up ---------------------------------------------------------------------------------

void Shell::startup() {
  // Site data and cache live under per-application folders in the user's data and cache
  // directories.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + application_id;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + application_id;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every request under the scheme is answered by serve_embedded.
  webkit_web_context_register_uri_scheme(
      context_, uri_scheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Shell*>(self)->serve_embedded(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // WebKit's security checks then treat the scheme as secure, like https.
  webkit_security_manager_register_uri_scheme_as_secure(security, uri_scheme);

  // The click action takes the menu entry's id as a string parameter.
  GSimpleAction* click = g_simple_action_new("menu-click", G_VARIANT_TYPE_STRING);
  g_signal_connect(click, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer self) {
                     static_cast<Shell*>(self)->menu_clicked(g_variant_get_string(id, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(click));
  g_object_unref(click);
  static constexpr std::array<std::pair<const char*, const char*>, 4> editing = {{
      {"edit-cut", WEBKIT_EDITING_COMMAND_CUT},
      {"edit-copy", WEBKIT_EDITING_COMMAND_COPY},
      {"edit-paste", WEBKIT_EDITING_COMMAND_PASTE},
      {"edit-select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  }};
  for (const auto& [name, command] : editing) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    // The WebKit command name is stored on the action, so one callback serves all four actions.
    g_object_set_data(G_OBJECT(action), "editing-command", const_cast<char*>(command));
    g_signal_connect(
        action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
          static_cast<Shell*>(self)->edit_focused(
              static_cast<const char*>(g_object_get_data(G_OBJECT(action), "editing-command")));
        }),
        this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  // Built once, the model is shared by every window's menu bar through complete_window.
  menubar_ = menu_model(config_.menu);

  // Ending the session (or Ctrl+C in a terminal) closes the windows as their close buttons
  // would, so the analysis server is stopped rather than left behind.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The handler runs from the main loop and not in signal context, so it may call GTK. Returning
    // CONTINUE keeps it for repeated signals.
    g_unix_signal_add(
        signal_number,
        +[](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->close_all();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // One image, carried in the executable, is the icon of every window.
  if (auto icon = assets::find_asset("/icon-256x198.rgba");
      icon && icon->content.size() == size_t(window_icon_width) * window_icon_height * 4) {
    // The bytes hold RGBA with alpha, 8 bits per sample, and rows of 256 * 4 = 1024 bytes.
    GBytes* bytes = g_bytes_new(icon->content.data(), icon->content.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, window_icon_width,
                                  window_icon_height, window_icon_width * 4);
    // The default icon applies to every window created afterwards.
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
}

void Shell::activate() {
  if (activated_) return;
  activated_ = true;
  // The hold keeps the application running while the main window opens and setup runs; after
  // release, its open windows keep it alive.
  g_application_hold(G_APPLICATION(app_));
  // Failing to open the main window, or a failed setup, ends the process.
  if (auto main = open_window(main_window_spec()); !main) fatal(main.error());
  if (config_.setup) {
    if (auto done = config_.setup(*this); !done) fatal(done.error());
  }
  g_application_release(G_APPLICATION(app_));
}

void Shell::serve_embedded(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // An empty path serves /index.html.
  auto asset = assets::find_asset(path && *path ? path : "/index.html");
  // Raw .rgba assets such as the icon are never served, even though find_asset has them.
  if (!asset || std::string_view(path ? path : "").ends_with(".rgba")) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page at %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // A fresh nonce for every response admits the page's own style element and nothing else.
  const std::string nonce = random_text(16);
  for (auto at = asset->content.find(style_nonce_placeholder); at != std::string::npos;
       at = asset->content.find(style_nonce_placeholder, at + nonce.size()))
    asset->content.replace(at, std::string_view(style_nonce_placeholder).size(), nonce);

  // g_bytes_new copies the content, so the stream does not depend on asset after this function
  // returns.
  GBytes* bytes = g_bytes_new(asset->content.data(), asset->content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->content.size()));
  // Every embedded asset is declared as UTF-8 text of its own MIME type.
  webkit_uri_scheme_response_set_content_type(response, (asset->mime + "; charset=utf-8").c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy(nonce).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit keeps what it needs from the response, so the local references are released.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Windows ----------------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  // Only string messages are read. Anything else reaches handle_message as null and is refused as
  // malformed.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The context and reply are kept alive until the answer, which for dialogs comes after this
  // handler has returned.
  webkit_script_message_reply_ref(reply);
  window.shell_.handle_message(window, text, [context, reply](const Json& answer) {
    JSCValue* result = jsc_value_new_string(
        context, answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  // The text is freed only after handle_message has parsed it, and later answers do not need it.
  g_free(text);
  return TRUE;
}

void open_with_system(WebWindow& window, const char* uri) {
  // A target that is_openable_target refuses is ignored, and so is a failure to open it, with no
  // answer to anyone.
  if (!uri || !is_openable_target(uri)) return;
  gtk_show_uri_on_window(GTK_WINDOW(window.window), uri, GDK_CURRENT_TIME, nullptr);
}

// Links to other origins open in the system browser rather than replacing the interface.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& window = *static_cast<WebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool foreign_link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      origin_of(target) != origin_of(webkit_web_view_get_uri(view));
  if (!new_window && !foreign_link) return FALSE;
  open_with_system(window, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Editing entries stay; navigation, reload, inspection and new-window entries go.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  static constexpr WebKitContextMenuAction removed[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
  };
  // The list is copied, because removing items changes the menu's own list while this loop walks
  // it.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    if (std::find(std::begin(removed), std::end(removed), action) != std::end(removed))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

// Notifications and every other permission a page may ask for are refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Returning TRUE marks the request as handled, so WebKit does not apply its own default.
  webkit_permission_request_deny(request);
  return TRUE;
}

// --- Services offered to page scripts ----------------------------------------------------------

Json position_json(int x, int y) {
  return Json{{"x", x}, {"y", y}};
}
Json size_json(int width, int height) {
  return Json{{"width", width}, {"height", height}};
}

// A null monitor gives JSON null.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? model : ""},
              {"position", position_json(area.x, area.y)},
              {"size", size_json(area.width, area.height)},
              {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

// Each query name maps to one reading of the GTK window. In an unrealized window there is no
// GdkWindow, so positions, frame and state read as zero. Maximizable needs both resizable and
// decorated; closable needs both deletable and decorated; minimizable needs decorated.
std::expected<Json, std::string> query_window(WebWindow& window, std::string_view name) {
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  GdkWindow* toplevel = gtk_widget_get_window(window.window);
  GdkWindow* inner = window.view ? gtk_widget_get_window(GTK_WIDGET(window.view)) : nullptr;
  const GdkWindowState state = toplevel ? gdk_window_get_state(toplevel) : GdkWindowState(0);
  GdkDisplay* display = gtk_widget_get_display(window.window);
  GdkRectangle frame{};
  if (toplevel) gdk_window_get_frame_extents(toplevel, &frame);

  if (name == "window.scaleFactor") return Json(gtk_widget_get_scale_factor(window.window));
  if (name == "window.innerPosition") {
    int x = 0, y = 0;
    if (inner) gdk_window_get_origin(inner, &x, &y);
    return position_json(x, y);
  }
  if (name == "window.outerPosition") return position_json(frame.x, frame.y);
  if (name == "window.innerSize") {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(window.view), &allocation);
    return size_json(allocation.width, allocation.height);
  }
  if (name == "window.outerSize") return size_json(frame.width, frame.height);
  if (name == "window.title")
    return Json(gtk_window_get_title(gtk_window) ? gtk_window_get_title(gtk_window) : "");
  if (name == "window.theme") {
    gboolean prefer_dark = FALSE;
    char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme, nullptr);
    // The theme counts as dark when the app prefers dark, or when the theme name contains "dark"
    // in any case, for example "Adwaita-Dark".
    const bool dark = prefer_dark || (theme && g_strrstr(g_ascii_strdown(theme, -1), "dark"));
    g_free(theme);
    return Json(dark ? "dark" : "light");
  }
  if (name == "window.currentMonitor")
    return monitor_json(toplevel ? gdk_display_get_monitor_at_window(display, toplevel)
                                 : gdk_display_get_monitor(display, 0));
  if (name == "window.primaryMonitor") {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return monitor_json(primary ? primary : gdk_display_get_monitor(display, 0));
  }
  if (name == "window.availableMonitors") {
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return monitors;
  }
  if (name == "window.isFullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "window.isMinimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (name == "window.isMaximized") return Json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (name == "window.isFocused") return Json(gtk_window_is_active(gtk_window) != FALSE);
  if (name == "window.isDecorated") return Json(gtk_window_get_decorated(gtk_window) != FALSE);
  if (name == "window.isResizable") return Json(gtk_window_get_resizable(gtk_window) != FALSE);
  if (name == "window.isMaximizable")
    return Json(gtk_window_get_resizable(gtk_window) && gtk_window_get_decorated(gtk_window));
  if (name == "window.isMinimizable") return Json(gtk_window_get_decorated(gtk_window) != FALSE);
  if (name == "window.isClosable")
    return Json(gtk_window_get_deletable(gtk_window) && gtk_window_get_decorated(gtk_window));
  if (name == "window.isVisible") return Json(gtk_widget_get_visible(window.window) != FALSE);
  // Any other name answers the common unknown-operation text.
  return std::unexpected(unknown_operation_text(name));
}

// Non-object options or a non-string value give the fallback.
std::string text_option(const Json& options, const char* key, const std::string& fallback = "") {
  const auto found = options.is_object() ? options.find(key) : options.end();
  return found != options.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Only a boolean true counts. A missing key, a string "true" or a number all read as false.
bool flag_option(const Json& options, const char* key) {
  const auto found = options.is_object() ? options.find(key) : options.end();
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// Native file choosers, modal to the calling window. A cancelled dialog answers null.
void run_file_dialog(WebWindow& window, bool save, const Json& options, const Respond& respond) {
  const bool directory = flag_option(options, "directory");
  // A save dialog never selects several files.
  const bool multiple = !save && flag_option(options, "multiple");
  // save takes precedence over directory, so a save with directory set is still a save dialog.
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = text_option(options, "title",
                                        save        ? "Save File"
                                        : directory ? "Open Folder"
                                                    : "Open File");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window.window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Each filter gets its name, "Files" by default, and one pattern per string extension. For
  // example, ["png","jpg"] gives *.png and *.jpg, and "*" stays *.
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const Json& entry : options["filters"]) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_option(entry, "name", "Files").c_str());
      if (entry.is_object() && entry.contains("extensions") && entry["extensions"].is_array())
        for (const Json& extension : entry["extensions"])
          if (extension.is_string())
            gtk_file_filter_add_pattern(
                filter, (extension == "*" ? std::string("*") : "*." + extension.get<std::string>())
                            .c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  // A directory path opens that folder. A file path opens its folder and selects the file, or for
  // saving proposes its base name.
  if (const std::string start = text_option(options, "defaultPath"); !start.empty()) {
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else {
      char* folder = g_path_get_dirname(start.c_str());
      char* name = g_path_get_basename(start.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      if (save)
        gtk_file_chooser_set_current_name(chooser, name);
      else
        gtk_file_chooser_set_filename(chooser, start.c_str());
      g_free(folder);
      g_free(name);
    }
  }
  // Heap state handed through the signal. The response callback takes ownership and frees it after
  // answering.
  struct Pending {
    Respond respond;
    bool multiple;
  };
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        Json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          Json chosen = Json::array();
          for (GSList* node = files; node; node = node->next)
            chosen.push_back(static_cast<char*>(node->data));
          g_slist_free_full(files, g_free);
          // A single-file dialog answers the first path or null; a multiple one answers the array.
          // A cancel answers null in both modes.
          result = pending->multiple ? chosen : (chosen.empty() ? Json(nullptr) : chosen.front());
        }
        pending->respond(answer(result));
        // This drops the reference from gtk_file_chooser_native_new, which kept the dialog alive
        // until its response.
        g_object_unref(native);
      }),
      (new Pending{respond, multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Message box, yes/no question, OK/cancel confirmation. A dismissed question answers false.
void run_message_dialog(WebWindow& window, std::string_view name, const Json& options,
                        const Respond& respond) {
  const std::string kind = text_option(options, "kind", "info");
  // warning and error set the icon. Otherwise a dialog.message box is info and the ask or confirm
  // questions are questions.
  const GtkMessageType type = kind == "warning"          ? GTK_MESSAGE_WARNING
                              : kind == "error"          ? GTK_MESSAGE_ERROR
                              : name == "dialog.message" ? GTK_MESSAGE_INFO
                                                         : GTK_MESSAGE_QUESTION;
  const GtkButtonsType buttons = name == "dialog.ask"       ? GTK_BUTTONS_YES_NO
                                 : name == "dialog.confirm" ? GTK_BUTTONS_OK_CANCEL
                                                            : GTK_BUTTONS_OK;
  // "%s" keeps the page's text from being read as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, buttons, "%s", text_option(options, "text").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_option(options, "title", "Corvane").c_str());
  struct Pending {
    Respond respond;
    std::string name;
  };
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     Json result = nullptr;
                     // A plain message answers null. ask answers true only for Yes, confirm only
                     // for OK, so closing the dialog answers false.
                     if (pending->name == "dialog.ask") result = response == GTK_RESPONSE_YES;
                     if (pending->name == "dialog.confirm") result = response == GTK_RESPONSE_OK;
                     // The dialog is destroyed before the answer is sent.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     pending->respond(answer(result));
                   }),
                   (new Pending{respond, std::string(name)}));
  gtk_widget_show(dialog);
}

void Shell::run_service(WebWindow& window, const std::string& name, const Json& arguments,
                        const Respond& respond) {
  // service_area sorts the name. Unknown names and refused areas answer at once with their texts.
  const auto area = service_area(name);
  if (!area) return respond(refusal(unknown_operation_text(name)));
  switch (*area) {
    case ServiceArea::refused:
      return respond(refusal(not_enabled_text(name)));
    case ServiceArea::file_system:
      return respond(answer(run_file_service(name, arguments)));
    case ServiceArea::window_query:
      return respond(answer(query_window(window, name)));
    case ServiceArea::opener: {
      const std::string target = text_option(arguments, "target");
      // A target that is_openable_target refuses never reaches the system opener.
      if (!is_openable_target(target))
        return respond(refusal("opening " + target + " is not allowed"));
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(window.window), target.c_str(), GDK_CURRENT_TIME,
                                  &error)) {
        const std::string message = error ? error->message : "the system cannot open it";
        g_clear_error(&error);
        return respond(refusal(message));
      }
      return respond(answer(Json(nullptr)));
    }
    case ServiceArea::dialog:
      if (name == "dialog.open" || name == "dialog.save")
        return run_file_dialog(window, name == "dialog.save", arguments, respond);
      return run_message_dialog(window, name, arguments, respond);
  }
}

// Fills the placeholders in the bridge asset; a missing asset gives an empty script. Each search
// resumes after the inserted text, so a value containing its own placeholder is not replaced
// again.
std::string bridge_script(const std::string& key) {
  auto source = assets::find_asset("/bridge.js");
  std::string script = source ? source->content : "";
  const auto replace = [&](std::string_view from, const std::string& to) {
    for (auto at = script.find(from); at != std::string::npos;
         at = script.find(from, at + to.size()))
      script.replace(at, from.size(), to);
  };
  replace("@KEY@", key);
  replace("@NAME@", "Corvane");
  replace("@VERSION@", CORVANE_VERSION);
  return script;
}

// Builds a window in order: the content manager with the handler and the key-carrying script, the
// view and its signals, then the GtkWindow and its deferred completion.
std::expected<WindowHandle, std::string> Shell::open_window(const WindowSpec& spec) {
  auto window = std::make_shared<WebWindow>(*this, spec.label);
  if (window->key_.empty())
    return std::unexpected(std::string("the random generator cannot be initialised"));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A null world registers the handler in the page's own world, so page scripts can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler,
                                                                         nullptr);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + message_handler).c_str(),
                   G_CALLBACK(on_script_message), window.get());
  WebKitUserScript* bridge = webkit_user_script_new(
      bridge_script(window->key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(window->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Only FINISHED matters here; it releases the held scripts and wakes waiters.
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<WebWindow*>(data)->mark_loaded();
                   }),
                   window.get());

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_application_add_window(app_, gtk_window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_decorated(gtk_window, spec.decorated);
  gtk_window_set_resizable(gtk_window, spec.resizable);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(gtk_window, spec.focused);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window->window), box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  if (!spec.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(window->view), spec.width, spec.height);
  // The menu bar (over a hundred items) and the page come when the window is first used, so
  // that a window starting hidden costs the start-up nothing.
  window->complete_window = [this, view = window->view, box, gtk_window, spec] {
    int menu_height = 0;
    if (spec.application_menu) {
      GtkWidget* bar = gtk_menu_bar_new_from_model(menubar_);
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(box), bar, 0);
      gtk_widget_show_all(bar);
      gtk_widget_get_preferred_height(bar, nullptr, &menu_height);
    }
    if (spec.resizable)
      gtk_window_set_default_size(gtk_window, spec.width, spec.height + menu_height);
    webkit_web_view_load_uri(view, (std::string(embedded_base) + spec.page).c_str());
  };

  g_signal_connect(window->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& self = *static_cast<WebWindow*>(data);
                     self.shell_.close_requested(self);
                     return FALSE;  // the close always goes on
                   }),
                   window.get());
  g_signal_connect(window->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& self = *static_cast<WebWindow*>(data);
                     self.window = nullptr;
                     self.view = nullptr;
                     self.mark_loaded(true);
                   }),
                   window.get());

  // A visible window is completed at once. The exchange empties complete_window, so
  // load_deferred_page later does nothing.
  if (spec.visible) std::exchange(window->complete_window, {})();
  gtk_widget_show_all(box);
  if (spec.visible) {
    gtk_widget_show(window->window);
    if (spec.focused) gtk_window_present(gtk_window);
  }
  // The window is listed only once fully built, and it is never removed.
  windows_.push_back(window);
  return WindowHandle(window);
}

}  // namespace

int run_application(ShellConfig config, int argc, char** argv) {
  // Shell lives on this stack frame for the whole run, since the callbacks hold raw pointers to
  // it.
  Shell shell(std::move(config));
  return shell.run(argc, argv);
}

}  // namespace corvane::shell

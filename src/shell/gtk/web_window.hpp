#pragma once
// One toplevel GTK window holding one WebKit web view: the Window the core talks to, and the
// bridge host of the pages it shows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.hpp"
#include "shell/common/application.hpp"
#include "shell/common/bridge_protocol.hpp"
#include "shell/common/first_page.hpp"
#include "shell/common/shown_document.hpp"

namespace corvane::shell::gtk {

// What a window asks of the application that owns it.
class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  virtual void close_requested(Window& window) = 0;
  // Sends an event to the listeners of every admitted page, whatever window it is in.
  virtual void deliver_everywhere(const std::string& event, const Json& payload,
                                  const std::string& from) = 0;
  virtual std::expected<Json, std::string> command(std::string_view name, const Json& arguments,
                                                   Window& window) = 0;
  // Whether the program on the analysis server's port is the server this run started.
  virtual bool server_verified() = 0;
};

// What every window shares: the application, the web context, the application menu.
struct WindowResources {
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  GMenuModel* menubar = nullptr;
};

class WebWindow final : public Window,
                        public BridgeHost,
                        public std::enable_shared_from_this<WebWindow> {
 public:
  static std::expected<std::shared_ptr<WebWindow>, std::string> create(
      WindowOwner& owner, const WindowResources& resources, const WindowSpec& spec);

  WebWindow(WindowOwner& owner, std::string label, std::string key)
      : owner_(owner), label_(std::move(label)), key_(std::move(key)) {}

  // Window: callable from any thread; carried to the main thread in order.
  std::string label() const override { return label_; }
  void emit(const std::string& event, const Json& payload) override;
  void eval(const std::string& script) override;
  void close() override;
  void show() override;
  void focus() override;
  void load_embedded_page(const std::string& page) override;
  void wait_for_page(std::chrono::milliseconds limit) override;

  // BridgeHost: main thread.
  std::expected<Json, std::string> command(std::string_view name, const Json& arguments) override;
  void emit_everywhere(const std::string& event, const Json& payload) override;
  void file_dialog(const FileDialogRequest& request, Reply reply) override;
  void message_dialog(const MessageDialogRequest& request, Reply reply) override;
  std::expected<void, std::string> open_with_system(const std::string& target) override;
  WindowFacts window_facts() override;

  // Main thread only.
  bool alive() const { return window_ != nullptr; }
  bool is_active() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_shown() const { return window_ && gtk_widget_get_visible(window_); }
  // Raises and focuses the window, completing the desktop's start-up notification `token`.
  void present(const std::string& activation_token);
  // Whether the document now shown may use the bridge.
  bool page_admitted() const;
  // Hands an event to the document now shown, if it is still the one judged admitted.
  void deliver(std::string_view event, const Json& payload, std::string_view from_label);
  // The close handling a window manager's close button would run.
  void request_close();
  // A script for a page that has not arrived yet runs once it has: run earlier, it would act
  // on the empty document the page then replaces.
  void run_script(const std::string& script);
  void execute_editing_command(const char* command);
  // A message from the shell's bridge script in its own world: the page's message, the address
  // of the document that sent it, and the window's secret. `respond` gets the answer text.
  void receive_message(std::string_view text, std::string_view document_url, std::string_view key,
                       std::function<void(std::string)> respond);
  // A new document has been committed in the window.
  void document_committed();
  // Whether a navigation to `target` is the load the shell itself started last; true once.
  bool take_shell_load(std::string_view target);

 private:
  void on_main(std::function<void(WebWindow&)> action);
  // A window created hidden is completed (menu bar, page) and realized when it is first used,
  // so that start-up spends its time on the visible pages.
  void complete_deferred();
  // The first page has finished loading, or the window is gone.
  void mark_loaded(bool closed);
  void build(const WindowResources& resources, const WindowSpec& spec);
  void load_shell_page(const std::string& page);

  WindowOwner& owner_;
  const std::string label_;
  const std::string key_;  // the window's secret, known to the bridge's own world only
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> complete_;  // builds the menu bar and loads the page; empty once done
  FirstPage first_page_;
  ShownDocument document_;
};

}  // namespace corvane::shell::gtk

#pragma once
// One top-level Win32 window holding one WebView2 controller: the Window the core talks to, and
// the bridge host of the pages it shows.
#include <windows.h>
// after windows.h
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "platform/window.hpp"
#include "shell/common/application.hpp"
#include "shell/common/bridge_protocol.hpp"
#include "shell/common/first_page.hpp"
#include "shell/common/shown_document.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/menu_bar.hpp"

namespace corvane::shell::webview2 {

// What a window asks of the application that owns it.
class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  virtual void close_requested(Window& window) = 0;
  virtual void window_destroyed() = 0;
  virtual void deliver_everywhere(const std::string& event, const Json& payload,
                                  const std::string& from) = 0;
  virtual std::expected<Json, std::string> command(std::string_view name, const Json& arguments,
                                                   Window& window) = 0;
  virtual bool server_verified() = 0;
  virtual void menu_click(const std::string& id) = 0;
  // The user's session is ending: every window closes as its close button would.
  virtual void session_ending() = 0;
  // Work for the UI thread, from any thread, run in order.
  virtual void post(std::function<void()> task) = 0;
};

class WebWindow final : public Window,
                        public BridgeHost,
                        public std::enable_shared_from_this<WebWindow> {
 public:
  // Creates the native window now and its web view once `environment` has made it.
  static std::expected<std::shared_ptr<WebWindow>, std::string> create(
      WindowOwner& owner, ICoreWebView2Environment* environment, const WindowSpec& spec,
      const NativeMenu* menu);

  WebWindow(WindowOwner& owner, std::string label) : owner_(owner), label_(std::move(label)) {}
  ~WebWindow() override;

  // Window: callable from any thread; carried to the UI thread in order.
  std::string label() const override { return label_; }
  void emit(const std::string& event, const Json& payload) override;
  void eval(const std::string& script) override;
  void close() override;
  void show() override;
  void focus() override;
  void load_embedded_page(const std::string& page) override;
  void wait_for_page(std::chrono::milliseconds limit) override;

  // BridgeHost: UI thread.
  std::expected<Json, std::string> command(std::string_view name, const Json& arguments) override;
  void emit_everywhere(const std::string& event, const Json& payload) override;
  void file_dialog(const FileDialogRequest& request, Reply reply) override;
  void message_dialog(const MessageDialogRequest& request, Reply reply) override;
  std::expected<void, std::string> open_with_system(const std::string& target) override;
  WindowFacts window_facts() override;

  // UI thread only.
  HWND handle() const { return window_; }
  bool alive() const { return window_ != nullptr; }
  bool is_shown() const { return window_ && IsWindowVisible(window_); }
  void present();
  bool page_admitted() const;
  void deliver(std::string_view event, const Json& payload, std::string_view from_label);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void on_ui(std::function<void(WebWindow&)> action);
  void attach(ICoreWebView2Controller* controller);
  void navigate(const std::string& url);
  void load_shell_page(const std::string& page);
  void run_script(const std::string& script);
  void mark_loaded(bool closed);
  void fit_view();
  void editing_command(EditingCommand command);
  void receive_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void document_committed(const std::string& uri);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);

  WindowOwner& owner_;
  const std::string label_;
  HWND window_ = nullptr;
  const NativeMenu* menu_ = nullptr;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  std::string pending_url_;  // to load once the web view exists
  FirstPage first_page_;
  ShownDocument document_;
};

}  // namespace corvane::shell::webview2

// The Windows application: start-up on the WebView2 runtime, the windows by label, the menu
// bar's commands, work carried to the UI thread, and the fatal report when the runtime is
// missing.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "shell/common/task_queue.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/environment_options.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/native_window.hpp"
#include "shell/webview2/web_window.hpp"

namespace corvane::shell {
namespace webview2 {
namespace {

// A message number in the application's own WM_APP range; it wakes the task window so that queued
// work runs on the user interface thread.
constexpr UINT run_tasks_message = WM_APP + 1;
constexpr const wchar_t* task_window_class = L"org.corvane.Corvane.Tasks";

// The report on the error output and, since a program of the graphical subsystem usually has
// no console, in a message box (which tests turn off with CORVANE_NO_ERROR_DIALOG=1).
[[noreturn]] void fatal(const std::string& error) {
  // The same report goes to the log and to the dialog.
  const std::string report = "error while running Corvane application: " + error;
  log::err(report);
  log::flush();
  if (platform::env_text("CORVANE_NO_ERROR_DIALOG").value_or("") != "1")
    MessageBoxW(nullptr, wide(report).c_str(), L"Corvane", MB_OK | MB_ICONERROR);
  // std::_Exit runs no destructors or atexit handlers, so the log is flushed first; the exit
  // status is 1.
  std::_Exit(1);
}

// The web view's data (cache, storage) in the per-user folder.
std::filesystem::path web_data_folder() {
  // If LOCALAPPDATA is unset or empty, the folder goes beside the program, for example
  // <app_dir>/Corvane/WebView2.
  const auto base = platform::env_text("LOCALAPPDATA");
  const std::filesystem::path root =
      base && !base->empty() ? platform::utf8_path(*base) : platform::app_dir();
  return root / "Corvane" / "WebView2";
}

// Both the application the set-up step drives and the owner every WebWindow reports to. It lives
// on the stack of run_application for the whole event loop.
class Win32Shell final : public Application, public WindowOwner {
 public:
  explicit Win32Shell(ShellConfig config) : config_(std::move(config)) {}

  int run() {
    // Set before any window exists, so every window is created with per-monitor scaling.
    enable_per_monitor_dpi_awareness();
    // The web view and the shell's file dialogs are COM objects used from this thread, so it joins
    // a single-threaded apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
      fatal("COM cannot be initialised on the user interface thread");
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // The loader and the runtime are checked before any window is made, so a missing runtime ends
    // in the fatal report and not in a half-built window.
    auto loader = Loader::load();
    if (!loader) fatal(loader.error());
    if (auto version = loader->runtime_version(); !version) fatal(version.error());

    // The report carries the text of the last system error.
    if (!register_window_class(&Win32Shell::window_procedure) || !create_task_window())
      fatal("the event loop cannot be created: " + text::os_error(int(GetLastError())));
    menu_ = build_menu_bar(config_.menu);
    accelerators_ = editing_accelerators();

    const auto data = web_data_folder();
    if (auto made = platform::create_directories(data); !made) fatal(made.error());
    // Creation is asynchronous: the handler runs later, from the message loop below, and only then
    // does start open window main. A failure here means the request itself was refused.
    const HRESULT started = loader->create_environment(
        data.wstring().c_str(), environment_options().get(),
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
              if (FAILED(result) || !environment)
                fatal("the WebView2 environment cannot be created (HRESULT " +
                      std::to_string(long(result)) + ")");
              // The handler does not own the environment it is given, so adopt plus AddRef gives
              // environment_ a reference of its own.
              environment_ = ComRef<ICoreWebView2Environment>::adopt(environment);
              environment->AddRef();
              start();
              return S_OK;
            })
            .get());
    if (FAILED(started))
      fatal("the WebView2 environment cannot be created (HRESULT " + std::to_string(long(started)) +
            ")");

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      const auto main = find_web_window(main_label);
      // Accelerators are translated only while window main is alive, and only against its handle;
      // a message they consume is not dispatched.
      if (main && accelerators_ && TranslateAcceleratorW(main->handle(), accelerators_, &message))
        continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return 0;
  }

  // Application
  std::expected<WindowHandle, std::string> open_window(const WindowSpec& spec) override {
    auto window = WebWindow::create(*this, environment_.get(), spec, &menu_);
    if (!window) return std::unexpected(window.error());
    // Destroyed windows stay in this list; every lookup and loop below skips those that are not
    // alive.
    windows_.push_back(*window);
    return WindowHandle(*window);
  }
  WindowHandle find_window(std::string_view label) override { return find_web_window(label); }
  SharedState& state() override { return state_; }
  // The argument is ignored. The work is posted to the UI thread and raises window main if it is
  // shown, otherwise the splash window, otherwise nothing.
  void bring_to_front(const std::string&) override {
    post([this] {
      auto window = shown(main_label);
      if (!window) window = shown(splash_label);
      if (window) window->present();
    });
  }

  // WindowOwner
  void close_requested(Window& window) override {
    if (config_.close_requested) config_.close_requested(window);
  }
  // Quits the loop only when no listed window is still alive.
  void window_destroyed() override {
    for (const auto& window : windows_)
      if (window->alive()) return;
    PostQuitMessage(0);
  }
  void deliver_everywhere(const std::string& event, const Json& payload,
                          const std::string& from) override {
    // Only alive windows whose page is admitted receive the event.
    for (const auto& window : windows_)
      if (window->alive() && window->page_admitted()) window->deliver(event, payload, from);
  }
  std::expected<Json, std::string> command(std::string_view name, const Json& arguments,
                                           Window& window) override {
    // Without a handler every command fails with this text.
    if (!config_.command) return std::unexpected(std::string("no command handler"));
    return config_.command(name, arguments, window);
  }
  // An unset check counts as not verified.
  bool server_verified() override { return config_.server_verified && config_.server_verified(); }
  void menu_click(const std::string& id) override {
    // Menu clicks go to the handler with window main; with no live main window or no handler the
    // click is dropped.
    if (auto main = find_web_window(main_label); main && config_.menu_click)
      config_.menu_click(id, *main);
  }
  void session_ending() override {
    // Each live window gets a synchronous WM_CLOSE, so its close request runs before the session
    // ends.
    for (const auto& window : windows_)
      if (window->alive()) SendMessageW(window->handle(), WM_CLOSE, 0, 0);
  }
  void post(std::function<void()> task) override {
    // The wake-up message is posted only when the queue's post returns true; the task window then
    // runs the pending tasks.
    if (tasks_.post(std::move(task))) PostMessageW(task_window_, run_tasks_message, 0, 0);
  }

 private:
  // Runs inside the environment callback, after environment_ is set, which open_window needs for
  // every window.
  void start() {
    if (auto main = open_window(main_window_spec()); !main) fatal(main.error());
    if (config_.setup) {
      if (auto done = config_.setup(*this); !done) fatal(done.error());
    }
  }

  // The first alive window with that label; a destroyed window with the same label is passed over.
  std::shared_ptr<WebWindow> find_web_window(std::string_view label) const {
    for (const auto& window : windows_)
      if (window->label() == label && window->alive()) return window;
    return nullptr;
  }
  std::shared_ptr<WebWindow> shown(std::string_view label) const {
    auto window = find_web_window(label);
    return window && window->is_shown() ? window : nullptr;
  }

  bool create_task_window() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = task_window_class;
    // A message-only window whose only job is running queued tasks.
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == run_tasks_message) {
        // The pointer is stored only after the window is created, so a message that arrives
        // earlier finds null and is ignored.
        auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->tasks_.run_pending();
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    };
    // A class left registered from an earlier run in the same process is accepted.
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    task_window_ = CreateWindowExW(0, task_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   type.hInstance, nullptr);
    if (!task_window_) return false;
    SetWindowLongPtrW(task_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  static LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    // The creation parameter is stored as the window's WebWindow before any other message reads
    // it.
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(handle, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    // Messages sent while the window is being created come before it knows its handle.
    if (!window || window->handle() != handle)
      return DefWindowProcW(handle, message, wparam, lparam);
    return window->handle_message(message, wparam, lparam);
  }

  ShellConfig config_;
  SharedState state_;
  NativeMenu menu_;
  HACCEL accelerators_ = nullptr;
  HWND task_window_ = nullptr;
  TaskQueue tasks_;
  ComRef<ICoreWebView2Environment> environment_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
};

}  // namespace
}  // namespace webview2

int run_application(ShellConfig config, int, char**) {
  webview2::Win32Shell shell(std::move(config));
  return shell.run();
}

}  // namespace corvane::shell

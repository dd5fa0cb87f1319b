/*
 * Each WebWindow owns one Win32 window and, once the environment's asynchronous creation
 * completes, one WebView2 controller and view. create makes the window at once and queues the
 * first page in pending_url_. attach then configures the view, registers its event handlers and
 * navigates. Handlers and posted tasks capture only a weak_ptr, so a callback that outlives the
 * object does nothing. Navigations go through decide_navigation and ShownDocument, the shell's
 * pages are answered from embedded assets through a resource filter, and bridge messages go to
 * handle_bridge_message. Calls made through the Window interface travel via owner_.post to the UI
 * thread.
 */
#include "shell/webview2/web_window.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include "platform/log.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "shell/common/admission.hpp"
#include "shell/common/embedded_assets.hpp"
#include "shell/common/embedded_serving.hpp"
#include "shell/webview2/context_menu.hpp"
#include "shell/webview2/dialogs.hpp"
#include "shell/webview2/native_window.hpp"
#include "shell/webview2/window_facts.hpp"

namespace corvane::shell::webview2 {
namespace {

std::string source_of(ICoreWebView2* view) {
  LPWSTR uri = nullptr;
  view->get_Source(&uri);
  return take_string(uri);
}

// The address an event's arguments name (a navigation's or a new window's target).
template <typename Args>
std::string target_of(Args* args) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  return take_string(uri);
}

// Where a navigation that the window does not perform goes instead.
void send_elsewhere(WebWindow& window, NavigationAction action, const std::string& target) {
  // Every action other than drop hands the target to the system's default handler.
  if (action == NavigationAction::drop)
    return log::out(navigation_dropped_text(window.label(), target));
  // No page waits for this answer, so a failure is only logged.
  if (auto opened = window.open_with_system(target); !opened)
    log::err("[App] " + target + ": " + opened.error());
}

// A response of the shell's own pages, as a stream the web view reads.
ComRef<IStream> stream_of(const std::string& body) {
  return ComRef<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
}

std::string status_text(int status) {
  // Only 200 and 404 get their own phrase; any other status, such as 403, is labelled "Internal
  // Server Error".
  return status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
}

}  // namespace

std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::create(
    WindowOwner& owner, ICoreWebView2Environment* environment, const WindowSpec& spec,
    const NativeMenu* menu) {
  auto window = std::make_shared<WebWindow>(owner, spec.label);
  // A window without application_menu gets no bar, and its WM_COMMAND ids are then never mapped to
  // dispatch ids.
  window->menu_ = spec.application_menu ? menu : nullptr;
  // The object pointer is passed as creation data so the window procedure can reach this object
  // before create returns.
  window->window_ =
      create_native_window(spec, window->menu_ ? window->menu_->bar : nullptr, window.get());
  if (!window->window_)
    return std::unexpected("window " + spec.label + " cannot be created: " +
                           text::os_error(static_cast<int>(GetLastError())));
  // adopt plus AddRef: the caller keeps its own reference and the window holds a second one.
  window->environment_ = ComRef<ICoreWebView2Environment>::adopt(environment);
  environment->AddRef();
  // The page is only queued here; attach navigates to it once the controller exists.
  window->pending_url_ = std::string(embedded_origin) + "/" + spec.page;
  // If the window object is released before creation completes, the completion handler finds
  // nothing and returns.
  std::weak_ptr<WebWindow> weak = window;
  const HRESULT started = environment->CreateCoreWebView2Controller(
      window->window_,
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            // Also ignores a controller that arrives after the native window has been destroyed.
            if (!self || !self->alive()) return S_OK;
            // An asynchronous failure is only logged: create has already returned success, and the
            // window stays without a view.
            if (FAILED(result) || !controller) {
              log::err("error while running Corvane application: the web view of window " +
                       self->label_ + " cannot be created (HRESULT " +
                       std::to_string(static_cast<long>(result)) + ")");
              return S_OK;
            }
            self->attach(controller);
            return S_OK;
          })
          .get());
  // This covers only a failure to start the creation. The result of the creation arrives later in
  // the handler above.
  if (FAILED(started))
    return std::unexpected("the web view of window " + spec.label + " cannot be created");
  if (spec.visible) {
    // A focused window is shown and brought to the front; an unfocused one is shown without
    // activation.
    ShowWindow(window->window_, spec.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (spec.focused) SetForegroundWindow(window->window_);
  }
  return window;
}

WebWindow::~WebWindow() {
  // Only runs when WM_DESTROY has not already cleared window_.
  if (window_) DestroyWindow(window_);
}

void WebWindow::attach(ICoreWebView2Controller* controller) {
  controller_ = ComRef<ICoreWebView2Controller>::adopt(controller);
  controller->AddRef();
  controller_->get_CoreWebView2(view_.put());
  // Without a view, no handler is registered and pending_url_ stays queued.
  if (!view_) return;

  ComRef<ICoreWebView2Settings> settings;
  view_->get_Settings(settings.put());
  if (settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Reload, find, print, zoom and the like: a browser's keys, not an application's.
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }

  std::weak_ptr<WebWindow> weak = weak_from_this();
  // One token is reused for every registration; no code here removes the handlers.
  EventRegistrationToken token{};

  // The shell's own pages, served from the executable.
  view_->AddWebResourceRequestedFilter((wide(embedded_origin) + L"/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // Only requests under embedded_origin arrive here, because of the filter added just above.
  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            if (auto self = weak.lock()) self->serve(args);
            return S_OK;
          })
          .get(),
      &token);

  // The page's interface, before the page's own scripts.
  const auto bridge = assets::find_asset("/bridge.js");
  // Registered before the first navigation at the end of attach, so the first document also gets
  // the script. A missing asset yields an empty bridge body.
  view_->AddScriptToExecuteOnDocumentCreated(
      wide(bridge_script(bridge ? bridge->content : "", "", "webview2")).c_str(), nullptr);

  view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            if (auto self = weak.lock()) self->receive_message(args);
            return S_OK;
          })
          .get(),
      &token);

  // Every top-level navigation, redirects included, through the common rules.
  view_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2* view, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto self = weak.lock();
            if (!self) return S_OK;
            const std::string target = target_of(args);
            BOOL user_initiated = FALSE;
            args->get_IsUserInitiated(&user_initiated);
            const std::string current = source_of(view);
            // User-initiated navigations never consume the shell's pending mark, so a click cannot
            // take the place of the shell's own load.
            const bool shell_initiated = !user_initiated && self->document_.take_shell_load(target);
            NavigationAction action =
                decide_navigation({self->label_, NavigationKind::navigation,
                                   user_initiated != FALSE, target, current, shell_initiated});
            // The general rules run first and the top-document rule runs second; the first
            // non-proceed answer wins.
            if (action == NavigationAction::proceed)
              action = decide_top_document(self->label_, target);
            if (action == NavigationAction::proceed) return S_OK;
            // The web view's load is cancelled before the target is sent elsewhere.
            args->put_Cancel(TRUE);
            send_elsewhere(*self, action, target);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2* view, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto self = weak.lock();
            if (!self) return S_OK;
            const std::string target = target_of(args);
            // Frames are never treated as user- or shell-initiated, and a refused frame load is
            // only cancelled, never opened elsewhere.
            const NavigationAction action = decide_navigation(
                {self->label_, NavigationKind::navigation, false, target, source_of(view)});
            if (action != NavigationAction::proceed) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  // window.open and target=_blank: no second window ever opens.
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2* view, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Marked handled first, so the web view opens no window of its own even when this
            // object is already gone.
            args->put_Handled(TRUE);
            auto self = weak.lock();
            if (!self) return S_OK;
            const std::string target = target_of(args);
            const NavigationAction action = decide_navigation(
                {self->label_, NavigationKind::new_window, false, target, source_of(view)});
            // Only a non-proceed action sends the target elsewhere; for proceed, nothing is
            // opened.
            if (action != NavigationAction::proceed) send_elsewhere(*self, action, target);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            // Needs no weak capture: the answer depends only on permission_granted.
            args->put_State(permission_granted() ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                 : COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [weak](ICoreWebView2* view, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            // ContentLoading is treated as the commit point; the view's source here is the
            // document being committed.
            if (auto self = weak.lock()) self->document_committed(source_of(view));
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            // Completion, successful or not, releases the scripts held for the first page.
            if (auto self = weak.lock()) self->mark_loaded(false);
            return S_OK;
          })
          .get(),
      &token);
  // The context-menu event needs ICoreWebView2_11. On runtimes without it the query yields
  // nothing, and the default menu is left as it is.
  if (auto menus = view_.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
    menus->add_ContextMenuRequested(
        make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
              ComRef<ICoreWebView2ContextMenuItemCollection> items;
              args->get_MenuItems(items.put());
              UINT32 count = 0;
              if (items) items->get_Count(&count);
              // Walks backwards so that removing an item does not shift the ones still to visit: a
              // count of 3 visits indices 2, 1 and 0.
              for (UINT32 index = count; index-- > 0;) {
                ComRef<ICoreWebView2ContextMenuItem> item;
                items->GetValueAtIndex(index, item.put());
                LPWSTR name = nullptr;
                if (item) item->get_Name(&name);
                if (!keep_context_menu_entry(context_entry_of(take_string(name))))
                  items->RemoveValueAtIndex(index);
              }
              count = 0;
              if (items) items->get_Count(&count);
              if (count == 0) args->put_Handled(TRUE);  // nothing left: no menu
              return S_OK;
            })
            .get(),
        &token);
  }

  // The view is fitted and shown before the queued page loads. Because view_ now exists, navigate
  // calls Navigate directly, and exchange leaves pending_url_ empty.
  fit_view();
  controller_->put_IsVisible(TRUE);
  if (!pending_url_.empty()) navigate(std::exchange(pending_url_, {}));
}

void WebWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  LPWSTR uri = nullptr;
  if (request) request->get_Uri(&uri);
  const EmbeddedResponse response =
      serve_embedded_page(take_string(uri), assets::find_asset, assets::splash_script_hash,
                          platform::secure_random_bytes);
  std::string headers = "Content-Type: " + response.content_type;
  if (!response.content_security_policy.empty())
    headers += "\r\nContent-Security-Policy: " + response.content_security_policy;
  // Every embedded response carries no-store, so the web view keeps no cached copy.
  headers += "\r\nCache-Control: no-store";
  ComRef<ICoreWebView2WebResourceResponse> answer;
  // If the response cannot be created, `answer` stays null and no response is set for the request.
  environment_->CreateWebResourceResponse(stream_of(response.body).get(), response.status,
                                          wide(status_text(response.status)).c_str(),
                                          wide(headers).c_str(), answer.put());
  if (answer) args->put_Response(answer.get());
}

void WebWindow::receive_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string document_url = take_string(source);
  LPWSTR message = nullptr;
  std::string text;
  // A message that is not a string leaves `text` empty, and it is still passed to
  // handle_bridge_message.
  if (SUCCEEDED(args->TryGetWebMessageAsString(&message))) text = take_string(message);
  // The web view reports the document that sent the message; the top document only (frames
  // post to their own frame objects, which the shell does not listen to).
  const Sender sender{label_, document_url, true, true, document_.verified_sender(document_url)};
  // The origin is captured now, so a later answer is compared against the document that asked.
  const std::string sender_origin = origin_of(document_url).text();
  std::weak_ptr<WebWindow> weak = weak_from_this();
  handle_bridge_message(text, sender, *this, [weak, sender_origin](std::string answer) {
    auto self = weak.lock();
    // An answer given later (a dialog) goes only to a document of the origin that asked.
    if (!self || !self->view_ || self->document_.origin() != sender_origin) return;
    self->view_->PostWebMessageAsString(wide(answer).c_str());
  });
}

void WebWindow::document_committed(const std::string& uri) {
  // Server verification is asked of the owner through a callback, only when commit calls it. A
  // refused document is logged and replaced by the shell's index page.
  const auto committed = document_.commit(label_, uri, [this] { return owner_.server_verified(); });
  if (committed) return;
  log::err(committed.error());
  load_shell_page("index.html");
}

bool WebWindow::page_admitted() const {
  // False until attach has obtained the view.
  return view_ && document_.admitted(label_);
}

void WebWindow::deliver(std::string_view event, const Json& payload, std::string_view from_label) {
  if (!view_) return;
  const std::string script = event_delivery_script(document_.origin(), event, payload, from_label);
  view_->ExecuteScript(wide(script).c_str(), nullptr);
}

void WebWindow::navigate(const std::string& url) {
  // Before attach, the latest address replaces any queued one.
  if (!view_) {
    pending_url_ = url;
    return;
  }
  view_->Navigate(wide(url).c_str());
}

void WebWindow::load_shell_page(const std::string& page) {
  // start_shell_load records the load, so the NavigationStarting handler's take_shell_load
  // recognises it as the shell's own.
  navigate(document_.start_shell_load(page));
}

void WebWindow::on_ui(std::function<void(WebWindow&)> action) {
  owner_.post([weak = weak_from_this(), action = std::move(action)] {
    // The action is dropped if the object is gone or its native window was destroyed before the
    // task ran.
    if (auto self = weak.lock(); self && self->alive()) action(*self);
  });
}

void WebWindow::emit(const std::string& event, const Json& payload) {
  owner_.post([weak = weak_from_this(), event, payload] {
    // Unlike on_ui, the task only needs the object, not a live native window; this window's label
    // goes along as the sender.
    if (auto self = weak.lock()) self->owner_.deliver_everywhere(event, payload, self->label_);
  });
}

void WebWindow::eval(const std::string& script) {
  on_ui([script](WebWindow& self) { self.run_script(script); });
}

void WebWindow::close() {
  // Posting WM_CLOSE sends the request through handle_message's close path, the same path the
  // close button takes.
  on_ui([](WebWindow& self) { PostMessageW(self.window_, WM_CLOSE, 0, 0); });
}

void WebWindow::show() {
  on_ui([](WebWindow& self) { ShowWindow(self.window_, SW_SHOW); });
}

void WebWindow::focus() {
  on_ui([](WebWindow& self) { self.present(); });
}

void WebWindow::present() {
  if (!window_) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebWindow::load_embedded_page(const std::string& page) {
  on_ui([page](WebWindow& self) { self.load_shell_page(page); });
}

void WebWindow::wait_for_page(std::chrono::milliseconds limit) {
  first_page_.wait(limit);
}

void WebWindow::mark_loaded(bool closed) {
  // After WM_DESTROY, view_ is null, so run_script executes none of the scripts returned here.
  for (const auto& script : first_page_.arrived(closed)) run_script(script);
}

// A script for a page that has not arrived yet runs once it has.
void WebWindow::run_script(const std::string& script) {
  // A script that FirstPage holds back runs later through mark_loaded; with no view, it is
  // dropped.
  if (first_page_.hold(script) || !view_) return;
  view_->ExecuteScript(wide(script).c_str(), nullptr);
}

void WebWindow::fit_view() {
  if (!controller_ || !window_) return;
  RECT bounds{};
  // Called at attach and on every WM_SIZE, so the web view always fills the client area.
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

// The web view takes the editing keys itself; the menu's items press them for the user.
void WebWindow::editing_command(EditingCommand command) {
  if (!controller_) return;
  // Focus moves to the web view first, because SendInput delivers keys to whichever window has the
  // keyboard focus.
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // edit_select_all and any other value both map to 'A'.
  const WORD key = command == edit_cut     ? 'X'
                   : command == edit_copy  ? 'C'
                   : command == edit_paste ? 'V'
                                           : 'A';
  // The four events are Ctrl down, key down, key up and Ctrl up. Zeroed flags mean a key-down
  // event.
  INPUT inputs[4]{};
  for (INPUT& input : inputs) input.type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = VK_CONTROL;
  inputs[1].ki.wVk = key;
  inputs[2].ki.wVk = key;
  inputs[2].ki.dwFlags = KEYEVENTF_KEYUP;
  inputs[3].ki.wVk = VK_CONTROL;
  inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(UINT(std::size(inputs)), inputs, sizeof(INPUT));
}

LRESULT WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_DPICHANGED: {
      // lparam carries the rectangle suggested for the new DPI. Applying it triggers WM_SIZE,
      // which refits the view.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_COMMAND: {
      const UINT command = LOWORD(wparam);
      // Ids 100 to 103 are the editing commands; every other id is looked up in the menu's command
      // map.
      if (command >= edit_cut && command <= edit_select_all) {
        editing_command(EditingCommand(command));
      } else if (menu_) {
        if (auto id = dispatch_id_of(*menu_, command)) owner_.menu_click(*id);
      }
      return 0;
    }
    case WM_QUERYENDSESSION:
      // The window never holds up the end of the session.
      return TRUE;
    case WM_ENDSESSION:
      // A nonzero wparam means the session really is ending.
      if (wparam) owner_.session_ending();
      return 0;
    case WM_CLOSE:
      // The owner is told first, then the window is destroyed unconditionally, which leads to
      // WM_DESTROY.
      owner_.close_requested(*this);
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // Teardown order: close the controller, release the view and controller, detach the shared
      // bar, clear window_ so alive() turns false, release anyone waiting for the page, then tell
      // the owner.
      if (controller_) controller_->Close();
      view_ = ComRef<ICoreWebView2>();
      controller_ = ComRef<ICoreWebView2Controller>();
      // The bar belongs to the application, not to this window.
      if (menu_) SetMenu(window_, nullptr);
      window_ = nullptr;
      mark_loaded(true);
      owner_.window_destroyed();
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

std::expected<Json, std::string> WebWindow::command(std::string_view name, const Json& arguments) {
  return owner_.command(name, arguments, *this);
}

void WebWindow::emit_everywhere(const std::string& event, const Json& payload) {
  owner_.deliver_everywhere(event, payload, label_);
}

void WebWindow::file_dialog(const FileDialogRequest& request, Reply reply) {
  // The dialog runs to completion on this thread before the reply is given.
  reply(run_file_dialog(window_, request));
}

void WebWindow::message_dialog(const MessageDialogRequest& request, Reply reply) {
  reply(run_message_dialog(window_, request));
}

std::expected<void, std::string> WebWindow::open_with_system(const std::string& target) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(window_, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; anything else is treated as an error and
  // the reason is read from GetLastError.
  if (result > 32) return {};
  return std::unexpected(text::os_error(static_cast<int>(GetLastError())));
}

WindowFacts WebWindow::window_facts() {
  return read_window_facts(window_);
}

}  // namespace corvane::shell::webview2

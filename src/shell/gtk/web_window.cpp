/*
 * Implements the GTK window that shows one WebKit view and serves pages through a bridge. create
 * makes a random per-window key, and build wires a content manager whose isolated-world script
 * carries that key. build also connects page-policy, load and close signals, and it either
 * completes the window at once or keeps the completion in complete_ for first use. Calls from
 * other threads go through on_main, which posts to the main thread and drops the action once the
 * object or its GTK window is gone. Scripts may be held in first_page_ until the first load ends.
 * document_ follows each committed document and decides admission and event delivery.
 */
#include "shell/gtk/web_window.hpp"

#include "platform/log.hpp"
#include "platform/random.hpp"
#include "shell/common/admission.hpp"
#include "shell/common/embedded_serving.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_policy.hpp"
#include "shell/gtk/window_facts.hpp"

namespace corvane::shell::gtk {
namespace {

// The bridge's own script world, which page scripts cannot enter, and its message handler.
constexpr const char* bridge_world = "corvane";
// The same name registers the handler and forms the detailed signal name in bridge_content, so the
// two must stay equal.
constexpr const char* message_handler = "corvane";

// A missing property, a non-string value or a failed conversion gives an empty string. The
// property value is a new reference and is released whatever its type.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

// A non-object message gives three empty strings, which receive_message then treats as sent
// without the key. The context and the reply each get an extra reference, so the answer can come
// later, for example after a dialog closes. The callback releases both once it has returned the
// answer. Returning TRUE tells WebKit that the reply will be given.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  const bool object = jsc_value_is_object(value);
  const std::string text = object ? string_property(value, "message") : "";
  const std::string url = object ? string_property(value, "url") : "";
  const std::string key = object ? string_property(value, "key") : "";
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  static_cast<WebWindow*>(data)->receive_message(
      text, url, key, [context, reply](std::string answer) {
        JSCValue* result = jsc_value_new_string(context, answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
  return TRUE;
}

// A missing asset gives bridge_script an empty source. With a world name the script runs in that
// isolated world; without one it runs in the page's own world. Either way it is injected into the
// top frame only, before the document's own scripts.
void add_script(WebKitUserContentManager* content, const char* asset, const std::string& key,
                const char* world) {
  const auto source = assets::find_asset(asset);
  const std::string script = bridge_script(source ? source->content : "", key, "webkit");
  WebKitUserScript* user_script =
      world ? webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

WebKitUserContentManager* bridge_content(const std::string& key, WebWindow* window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler exists only in the bridge world, so the page-world script cannot post to it
  // directly.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler,
                                                                         bridge_world);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + message_handler).c_str(),
                   G_CALLBACK(on_script_message), window);
  // The bridge's own end first, so it listens before the page's interface can call it.
  add_script(content, "/bridge-world.js", key, bridge_world);
  // The page-world script gets an empty key, so only the bridge world's copy holds the secret.
  add_script(content, "/bridge.js", "", nullptr);
  return content;
}

}  // namespace

// create fails only when random_hex yields no key. The window is built after a shared_ptr owns it,
// because on_main and emit rely on weak_from_this.
std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::create(
    WindowOwner& owner, const WindowResources& resources, const WindowSpec& spec) {
  auto key = random_hex(32, platform::secure_random_bytes);
  if (!key) return std::unexpected(std::string("the random generator cannot be initialised"));
  auto window = std::make_shared<WebWindow>(owner, spec.label, std::move(*key));
  window->build(resources, spec);
  return window;
}

void WebWindow::build(const WindowResources& resources, const WindowSpec& spec) {
  // The view takes its own reference to the content manager, so the local reference is dropped
  // right after.
  WebKitUserContentManager* content = bridge_content(key_, this);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", resources.context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  connect_page_policy(view_, *this);
  // COMMITTED passes the new document to document_committed. FINISHED reports the first load to
  // first_page_ and runs the scripts it returns.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto& self = *static_cast<WebWindow*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) self.document_committed();
                     if (event == WEBKIT_LOAD_FINISHED) self.mark_loaded(false);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  gtk_application_add_window(resources.app, gtk_window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_decorated(gtk_window, spec.decorated);
  gtk_window_set_resizable(gtk_window, spec.resizable);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(gtk_window, spec.focused);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // A fixed-size window takes its size from the view's size request. A resizable one gets a
  // default size later in complete_, once the menu bar's height is known.
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), spec.width, spec.height);
  // The menu bar (over a hundred items) and the page come when the window is first used, so
  // that a window starting hidden costs the start-up nothing.
  complete_ = [view = view_, box, gtk_window, spec, menubar = resources.menubar] {
    int menu_height = 0;
    if (spec.application_menu) {
      GtkWidget* bar = gtk_menu_bar_new_from_model(menubar);
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      // The bar is packed after the view, so it is moved to position 0 to sit above it.
      gtk_box_reorder_child(GTK_BOX(box), bar, 0);
      gtk_widget_show_all(bar);
      // The bar's natural height is added to the default height. For example, an 800x600 spec with
      // a 30-pixel bar asks for 800x630, and the page keeps its 600.
      gtk_widget_get_preferred_height(bar, nullptr, &menu_height);
    }
    if (spec.resizable)
      gtk_window_set_default_size(gtk_window, spec.width, spec.height + menu_height);
    // For example, page "index.html" gives embedded_origin followed by "/index.html".
    const std::string uri = std::string(embedded_origin) + "/" + spec.page;
    webkit_web_view_load_uri(view, uri.c_str());
  };

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& self = *static_cast<WebWindow*>(data);
                     // The owner is told before GTK goes on to destroy the window.
                     self.owner_.close_requested(self);
                     return FALSE;  // the close always goes on
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& self = *static_cast<WebWindow*>(data);
                     // Clearing both pointers makes alive() false, so queued on_main actions are
                     // dropped. Any scripts that mark_loaded(true) returns are dropped by
                     // run_script, because view_ is now null.
                     self.window_ = nullptr;
                     self.view_ = nullptr;
                     self.mark_loaded(true);
                   }),
                   this);

  // A visible window is completed at once. std::exchange empties complete_ first, so
  // complete_deferred later finds nothing to do.
  if (spec.visible) std::exchange(complete_, {})();
  // Showing the box and not the window makes its children visible without mapping a window that
  // starts hidden.
  gtk_widget_show_all(box);
  if (spec.visible) {
    gtk_widget_show(window_);
    if (spec.focused) gtk_window_present(gtk_window);
  }
}

// The action runs only if the object still exists and its GTK window has not been destroyed.
void WebWindow::on_main(std::function<void(WebWindow&)> action) {
  post_to_main([weak = weak_from_this(), action = std::move(action)] {
    if (auto self = weak.lock(); self && self->alive()) action(*self);
  });
}

void WebWindow::emit(const std::string& event, const Json& payload) {
  // Unlike on_main, this does not check alive(). An event from a destroyed window is still
  // delivered to the others while the object exists.
  post_to_main([weak = weak_from_this(), event, payload] {
    if (auto self = weak.lock()) self->owner_.deliver_everywhere(event, payload, self->label_);
  });
}

void WebWindow::eval(const std::string& script) {
  on_main([script](WebWindow& self) { self.run_script(script); });
}

void WebWindow::close() {
  on_main([](WebWindow& self) {
    // GTK sends no close request to a window that was never shown; close it the same way.
    if (gtk_widget_get_realized(self.window_)) {
      gtk_window_close(GTK_WINDOW(self.window_));
    } else {
      self.request_close();
    }
  });
}

void WebWindow::show() {
  on_main([](WebWindow& self) {
    // Completion comes first, so the menu bar is in place and the page is loading before the
    // window maps.
    self.complete_deferred();
    gtk_widget_show(self.window_);
  });
}

void WebWindow::focus() {
  on_main([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window_)); });
}

void WebWindow::present(const std::string& activation_token) {
  // Called directly on the main thread. A destroyed window does nothing, and an empty token sets
  // no start-up id.
  if (!window_) return;
  if (!activation_token.empty())
    gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
  gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::wait_for_page(std::chrono::milliseconds limit) {
  // The completion is posted to the main thread so a hidden window starts loading, while the wait
  // itself blocks the calling thread for at most limit.
  on_main([](WebWindow& self) { self.complete_deferred(); });
  first_page_.wait(limit);
}

void WebWindow::request_close() {
  // The owner is told first, as the delete-event handler does. Destroying then fires the destroy
  // handler, which clears window_ and view_.
  owner_.close_requested(*this);
  if (window_) gtk_widget_destroy(window_);
}

void WebWindow::mark_loaded(bool closed) {
  for (const auto& script : first_page_.arrived(closed)) run_script(script);
}

void WebWindow::run_script(const std::string& script) {
  if (!view_) return;
  // When first_page_ holds the script, the window is completed, so a hidden window that only ever
  // gets scripts still starts the page they wait for.
  if (first_page_.hold(script)) {
    complete_deferred();
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void WebWindow::complete_deferred() {
  // complete_ is emptied before the checks, so the completion runs at most once, even when view_
  // is already gone.
  auto complete = std::exchange(complete_, {});
  if (!view_ || !complete) return;
  complete();
  // Realized now, the window only needs mapping when it is shown.
  gtk_widget_realize(window_);
}

void WebWindow::execute_editing_command(const char* command) {
  if (view_) webkit_web_view_execute_editing_command(view_, command);
}

bool WebWindow::page_admitted() const {
  // This is false once the view is gone; otherwise document_ decides from the window's label.
  return view_ && document_.admitted(label_);
}

void WebWindow::deliver(std::string_view event, const Json& payload, std::string_view from_label) {
  if (!view_) return;
  // Into the bridge's own world, which hands it on only if its document is still this one.
  const std::string script = event_delivery_script(document_.origin(), event, payload, from_label);
  // The script runs in the bridge world and not the page's, so page scripts cannot intercept or
  // fake the delivery.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, bridge_world, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WebWindow::document_committed() {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // document_ may ask the owner whether the server was verified. A refused commit is logged and
  // replaced by the shell's own index page.
  const auto committed =
      document_.commit(label_, uri ? uri : "", [this] { return owner_.server_verified(); });
  if (committed) return;
  log::err(committed.error());
  load_shell_page("index.html");
}

void WebWindow::load_embedded_page(const std::string& page) {
  on_main([page](WebWindow& self) {
    // Completing first stops a hidden window's deferred first load from later replacing this page.
    self.complete_deferred();
    self.load_shell_page(page);
  });
}

void WebWindow::load_shell_page(const std::string& page) {
  // start_shell_load returns the address to load, and it records that load so take_shell_load can
  // recognise the navigation.
  webkit_web_view_load_uri(view_, document_.start_shell_load(page).c_str());
}

bool WebWindow::take_shell_load(std::string_view target) {
  return document_.take_shell_load(target);
}

void WebWindow::receive_message(std::string_view text, std::string_view document_url,
                                std::string_view key, std::function<void(std::string)> respond) {
  // Only the bridge's own world knows the secret; the handler is registered for it alone.
  const bool through_bridge = !key.empty() && key == key_;
  const Sender sender{label_, document_url, true, through_bridge,
                      document_.verified_sender(document_url)};
  handle_bridge_message(text, sender, *this, std::move(respond));
}

std::expected<Json, std::string> WebWindow::command(std::string_view name, const Json& arguments) {
  return owner_.command(name, arguments, *this);
}

void WebWindow::emit_everywhere(const std::string& event, const Json& payload) {
  owner_.deliver_everywhere(event, payload, label_);
}

void WebWindow::file_dialog(const FileDialogRequest& request, Reply reply) {
  // Dialogs are parented to this window.
  run_file_dialog(GTK_WINDOW(window_), request, std::move(reply));
}

void WebWindow::message_dialog(const MessageDialogRequest& request, Reply reply) {
  run_message_dialog(GTK_WINDOW(window_), request, std::move(reply));
}

std::expected<void, std::string> WebWindow::open_with_system(const std::string& target) {
  GError* error = nullptr;
  // GDK_CURRENT_TIME stands in for an event timestamp. A failure that sets no GError still yields
  // a message.
  if (gtk_show_uri_on_window(GTK_WINDOW(window_), target.c_str(), GDK_CURRENT_TIME, &error))
    return {};
  const std::string message = error ? error->message : "the system cannot open it";
  g_clear_error(&error);
  return std::unexpected(message);
}

WindowFacts WebWindow::window_facts() {
  // A destroyed view is passed as null, so the inner size and position keep their defaults.
  return read_window_facts(window_, view_ ? GTK_WIDGET(view_) : nullptr);
}

}  // namespace corvane::shell::gtk

/*
 * Shows GTK file choosers and message dialogs for decoded requests, and passes each outcome
 * through the common result builders to the request's Reply. The small switch functions map the
 * shell's enums onto GTK constants, falling back to open, info and OK. Each dialog carries a
 * heap-allocated pending record, holding the request and reply, as its signal data. The file
 * chooser frees that record in its response handler. The message dialog frees it when its destroy
 * handler is disconnected, and answers once, on whichever of response or destroy comes first.
 */
#include "shell/gtk/dialogs.hpp"

#include <memory>

namespace corvane::shell::gtk {
namespace {

GtkFileChooserAction chooser_action(FileDialogMode mode) {
  switch (mode) {
    case FileDialogMode::save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialogMode::open_folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogMode::open_file:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::question:
      return GTK_MESSAGE_QUESTION;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::yes_no:
      return GTK_BUTTONS_YES_NO;
    case MessageButtons::ok_cancel:
      return GTK_BUTTONS_OK_CANCEL;
    case MessageButtons::ok:
      break;
  }
  return GTK_BUTTONS_OK;
}

// Any response other than these four counts as dismissed.
DialogButton pressed_button(gint response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return DialogButton::ok;
    case GTK_RESPONSE_CANCEL:
      return DialogButton::cancel;
    case GTK_RESPONSE_YES:
      return DialogButton::yes;
    case GTK_RESPONSE_NO:
      return DialogButton::no;
    default:
      return DialogButton::dismissed;
  }
}

struct PendingFileDialog {
  FileDialogRequest request;
  Reply reply;
};

// A dialog answers exactly once: on a response, or when it goes away without one (destroyed
// with its window).
struct PendingMessageDialog {
  MessageDialogRequest request;
  Reply reply;
  void answer(DialogButton pressed) {
    // std::exchange empties reply before calling it, so a later call finds nothing left to run.
    if (auto once = std::exchange(reply, nullptr)) once(message_dialog_result(request, pressed));
  }
};

}  // namespace

void run_file_dialog(GtkWindow* parent, const FileDialogRequest& request, Reply reply) {
  // Save mode labels the accept button _Save and asks before overwriting an existing file.
  const bool save = request.mode == FileDialogMode::save;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, chooser_action(request.mode),
                                  save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Each request filter becomes one named GTK filter holding all of its glob patterns.
  for (const FileFilter& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const auto& pattern : entry.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Empty strings leave the chooser's own defaults in place.
  if (!request.start_folder.empty())
    gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
  if (!request.suggested_name.empty())
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  if (!request.selected_file.empty())
    gtk_file_chooser_set_filename(chooser, request.selected_file.c_str());

  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        // The handler takes back ownership of the pending record, so the record is freed when the
        // handler returns.
        std::unique_ptr<PendingFileDialog> pending(static_cast<PendingFileDialog*>(data));
        std::optional<std::vector<std::string>> chosen;
        // Only acceptance yields a list of names; any other response leaves chosen as nullopt.
        if (response == GTK_RESPONSE_ACCEPT) {
          chosen.emplace();
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          for (GSList* node = files; node; node = node->next)
            chosen->push_back(static_cast<char*>(node->data));
          g_slist_free_full(files, g_free);
        }
        pending->reply(file_dialog_result(pending->request, chosen));
        // Drops the reference that gtk_file_chooser_native_new returned.
        g_object_unref(native);
      }),
      (new PendingFileDialog{request, std::move(reply)}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void run_message_dialog(GtkWindow* parent, const MessageDialogRequest& request, Reply reply) {
  // The text goes through "%s", so any percent signs in it are shown literally rather than read as
  // format directives.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(request.kind), buttons_type(request.buttons), "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // Shared by both handlers below. Only the destroy connection deletes the record, when that
  // handler is disconnected.
  auto* pending = new PendingMessageDialog{request, std::move(reply)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     static_cast<PendingMessageDialog*>(data)->answer(pressed_button(response));
                     // Destroying the dialog then fires destroy, whose answer does nothing because
                     // the reply was already used.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   pending);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        // Reached with a reply still pending only when the dialog goes away without a response,
        // such as being destroyed along with its parent. The page is then answered with dismissed.
        static_cast<PendingMessageDialog*>(data)->answer(DialogButton::dismissed);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<PendingMessageDialog*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace corvane::shell::gtk

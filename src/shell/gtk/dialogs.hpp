#pragma once
// Native dialogs, modal to their window, for requests decoded by the common dialog rules.
#include <gtk/gtk.h>

#include "shell/common/bridge_protocol.hpp"

namespace corvane::shell::gtk {

void run_file_dialog(GtkWindow* parent, const FileDialogRequest& request, Reply reply);
void run_message_dialog(GtkWindow* parent, const MessageDialogRequest& request, Reply reply);

}  // namespace corvane::shell::gtk

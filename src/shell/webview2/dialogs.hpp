#pragma once
// The page's dialogs as the system's own: the common item dialogs for files and folders, task
// dialogs for messages and questions. Modal to `owner`; the answer in the common shapes.
#include <windows.h>

#include <expected>

#include "shell/common/dialogs.hpp"

namespace corvane::shell::webview2 {

std::expected<Json, std::string> run_file_dialog(HWND owner, const FileDialogRequest& request);
std::expected<Json, std::string> run_message_dialog(HWND owner,
                                                    const MessageDialogRequest& request);

}  // namespace corvane::shell::webview2

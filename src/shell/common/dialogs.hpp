#pragma once
// The page's dialog options read into plain requests, and the user's answers turned into the
// values the page receives, so that every backend's dialogs behave alike.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

using Json = nlohmann::ordered_json;

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.csv", or "*" for every file
};

enum class FileDialogMode { open_file, open_folder, save };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::open_file;
  std::string title;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string start_folder;    // where the dialog opens, when given
  std::string suggested_name;  // save: the name proposed
  std::string selected_file;   // open: the file selected at first
};

// "dialog.open" or "dialog.save" with the page's options. A member of the wrong type is an
// error in the commands' form ("invalid type: …, expected a string").
std::expected<FileDialogRequest, std::string> decode_file_dialog(std::string_view operation,
                                                                 const Json& options);

// What the page receives: null when cancelled, the path, or every path when it asked for
// several.
Json file_dialog_result(const FileDialogRequest& request,
                        const std::optional<std::vector<std::string>>& chosen);

enum class MessageKind { info, warning, error, question };
enum class MessageButtons { ok, yes_no, ok_cancel };

struct MessageDialogRequest {
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string title;
  std::string text;
};

// "dialog.message", "dialog.ask" or "dialog.confirm" with the page's options.
std::expected<MessageDialogRequest, std::string> decode_message_dialog(std::string_view operation,
                                                                       const Json& options);

enum class DialogButton { ok, cancel, yes, no, dismissed };

// null for a message box; true for Yes or OK, false for anything else.
Json message_dialog_result(const MessageDialogRequest& request, DialogButton pressed);

}  // namespace corvane::shell

/*
 * Turns the page's dialog options into FileDialogRequest and MessageDialogRequest values, and
 * turns the user's answer back into the JSON the page receives. Each decoder reads its members
 * before checking any of them, then reports the first error in a fixed order, so a page with
 * several bad members always sees the same one. A backend decodes before it shows a dialog and
 * calls the matching result function once the user has answered.
 */
#include "shell/common/dialogs.hpp"

#include <filesystem>
#include <system_error>

#include "platform/json_text.hpp"
#include "platform/paths.hpp"

namespace corvane::shell {
namespace {

// Both wrappers take the member's type from the fallback: a string here, and below a bool that
// defaults to false when the member is absent.
std::expected<std::string, std::string> text_member(const Json& object, const char* key,
                                                    std::string fallback = {}) {
  return json_text::optional_member(object, key, std::move(fallback));
}

std::expected<bool, std::string> flag_member(const Json& object, const char* key) {
  return json_text::optional_member(object, key, false);
}

// No "filters" member, or a null one, gives an empty list. Otherwise each entry must be a map
// whose name defaults to "Files", and one bad entry or extension fails the whole list.
std::expected<std::vector<FileFilter>, std::string> decode_filters(const Json& options) {
  std::vector<FileFilter> filters;
  if (!options.is_object() || !options.contains("filters") || options["filters"].is_null())
    return filters;
  const Json& list = options["filters"];
  if (!list.is_array()) return std::unexpected(json_text::invalid_type(list, "a sequence"));
  for (const Json& entry : list) {
    if (!entry.is_object()) return std::unexpected(json_text::invalid_type(entry, "a map"));
    auto name = text_member(entry, "name", "Files");
    if (!name) return std::unexpected(name.error());
    FileFilter filter{*name, {}};
    // An entry without extensions, or with null ones, keeps an empty pattern list.
    if (entry.contains("extensions") && !entry["extensions"].is_null()) {
      const Json& extensions = entry["extensions"];
      if (!extensions.is_array())
        return std::unexpected(json_text::invalid_type(extensions, "a sequence"));
      for (const Json& extension : extensions) {
        if (!extension.is_string())
          return std::unexpected(json_text::invalid_type(extension, "a string"));
        const auto text = extension.get<std::string>();
        // "csv" becomes "*.csv", while "*" stays "*" so that the filter matches every file.
        filter.patterns.push_back(text == "*" ? text : "*." + text);
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

std::expected<FileDialogRequest, std::string> decode_file_dialog(std::string_view operation,
                                                                 const Json& options) {
  FileDialogRequest request;
  // Any operation other than "dialog.save" is treated as an open dialog.
  const bool save = operation == "dialog.save";
  auto directory = flag_member(options, "directory");
  auto multiple = flag_member(options, "multiple");
  auto filters = decode_filters(options);
  auto start = text_member(options, "defaultPath");
  if (!directory) return std::unexpected(directory.error());
  if (!multiple) return std::unexpected(multiple.error());
  if (!filters) return std::unexpected(filters.error());
  if (!start) return std::unexpected(start.error());

  // Save wins over directory, so {"directory":true} with "dialog.save" still gives a save dialog.
  request.mode = save         ? FileDialogMode::save
                 : *directory ? FileDialogMode::open_folder
                              : FileDialogMode::open_file;
  // A save dialog never allows several choices, even when the page asked for them.
  request.multiple = !save && *multiple;
  request.filters = std::move(*filters);
  auto title = text_member(options, "title",
                           save         ? "Save File"
                           : *directory ? "Open Folder"
                                        : "Open File");
  if (!title) return std::unexpected(title.error());
  request.title = std::move(*title);

  // A default path names a folder to open in, or a file: its folder, and the file proposed
  // (save) or selected (open).
  if (!start->empty()) {
    const std::filesystem::path path = platform::utf8_path(*start);
    std::error_code ignored;
    // The error is ignored, so a path that does not exist or cannot be checked is taken as a file.
    // For example, "/home/a/report.csv" becomes folder "/home/a" with suggested name "report.csv"
    // when saving; when opening, the whole path is selected.
    if (std::filesystem::is_directory(path, ignored)) {
      request.start_folder = *start;
    } else {
      request.start_folder = platform::path_text(path.parent_path());
      if (save)
        request.suggested_name = platform::path_text(path.filename());
      else
        request.selected_file = *start;
    }
  }
  return request;
}

Json file_dialog_result(const FileDialogRequest& request,
                        const std::optional<std::vector<std::string>>& chosen) {
  // No choice means the user cancelled, and the page gets null.
  if (!chosen) return nullptr;
  // In multiple mode the page gets the array, even an empty one. Otherwise it gets the first path,
  // or null when the list is empty.
  if (request.multiple) return Json(*chosen);
  return chosen->empty() ? Json(nullptr) : Json(chosen->front());
}

std::expected<MessageDialogRequest, std::string> decode_message_dialog(std::string_view operation,
                                                                       const Json& options) {
  auto kind = text_member(options, "kind", "info");
  auto title = text_member(options, "title", "Corvane");
  auto text = text_member(options, "text");
  if (!kind) return std::unexpected(kind.error());
  if (!title) return std::unexpected(title.error());
  if (!text) return std::unexpected(text.error());
  MessageDialogRequest request;
  // "warning" and "error" hold for any operation. Any other kind text, "info" included, gives info
  // for "dialog.message" and question for ask and confirm: {"kind":"info"} with "dialog.ask"
  // yields a question.
  request.kind = *kind == "warning"              ? MessageKind::warning
                 : *kind == "error"              ? MessageKind::error
                 : operation == "dialog.message" ? MessageKind::info
                                                 : MessageKind::question;
  // An operation other than ask or confirm gets a single OK button.
  request.buttons = operation == "dialog.ask"       ? MessageButtons::yes_no
                    : operation == "dialog.confirm" ? MessageButtons::ok_cancel
                                                    : MessageButtons::ok;
  request.title = std::move(*title);
  request.text = std::move(*text);
  return request;
}

Json message_dialog_result(const MessageDialogRequest& request, DialogButton pressed) {
  // Yes (for yes/no) and OK (for OK/cancel) give true, and every other button gives false. A plain
  // message box answers null whatever was pressed.
  switch (request.buttons) {
    case MessageButtons::yes_no:
      return pressed == DialogButton::yes;
    case MessageButtons::ok_cancel:
      return pressed == DialogButton::ok;
    case MessageButtons::ok:
      break;
  }
  return nullptr;
}

}  // namespace corvane::shell

/*
 * Shows the page's file and message requests as system dialogs modal to the owner window and turns
 * the answers into the common result shapes. The file path creates a save or open dialog, applies
 * options, title, filters and start folder, then reads one result or, for multiple selection, the
 * open dialog's result array. The message path maps kind and buttons onto a task dialog and the
 * pressed button onto DialogButton.
 */
#include "shell/webview2/dialogs.hpp"

#include <commctrl.h>
#include <shobjidl.h>

#include <vector>

#include "platform/text.hpp"
#include "shell/webview2/com.hpp"

namespace corvane::shell::webview2 {
namespace {

std::string hresult_text(HRESULT result) {
  return text::os_error(static_cast<int>(result));
}

// An empty string if the item has no file-system path, so such an item still adds an empty entry.
std::string path_of(IShellItem* item) {
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return {};
  return take_string(path);
}

// Settings shared by the open and save dialogs.
void apply_common_options(IFileDialog* dialog, const FileDialogRequest& request) {
  if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
  // The filters, each as "name" and "*.a;*.b".
  std::vector<std::wstring> texts;
  for (const FileFilter& filter : request.filters) {
    std::string patterns;
    // Patterns {"*.csv", "*.tsv"} become "*.csv;*.tsv".
    for (const auto& pattern : filter.patterns) patterns += (patterns.empty() ? "" : ";") + pattern;
    texts.push_back(wide(filter.name));
    texts.push_back(wide(patterns));
  }
  // The specs point into texts, which is complete and no longer grows, and both live until
  // SetFileTypes has run.
  std::vector<COMDLG_FILTERSPEC> specs;
  // Walks the texts in pairs, name then patterns.
  for (size_t i = 0; i + 1 < texts.size(); i += 2)
    specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  if (!specs.empty()) dialog->SetFileTypes(UINT(specs.size()), specs.data());
  if (!request.start_folder.empty()) {
    ComRef<IShellItem> folder;
    // A start folder that cannot be parsed is skipped and the dialog opens where it would by
    // default.
    if (SUCCEEDED(SHCreateItemFromParsingName(wide(request.start_folder).c_str(), nullptr,
                                              IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put()))))
      dialog->SetFolder(folder.get());
  }
}

}  // namespace

std::expected<Json, std::string> run_file_dialog(HWND owner, const FileDialogRequest& request) {
  const bool saving = request.mode == FileDialogMode::save;
  ComRef<IFileDialog> dialog;
  const HRESULT created =
      saving ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()))
             : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
  if (FAILED(created))
    return std::unexpected("the file dialog cannot open: " + hresult_text(created));
  // Starts from the dialog's own options so its defaults are kept; FOS_NOCHANGEDIR leaves the
  // process's working directory as it was.
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (request.mode == FileDialogMode::open_folder) options |= FOS_PICKFOLDERS;
  // Multiple selection applies only to opening; a save always returns one path.
  if (request.multiple && !saving) options |= FOS_ALLOWMULTISELECT;
  if (saving) options |= FOS_OVERWRITEPROMPT;
  dialog->SetOptions(options);
  apply_common_options(dialog.get(), request);
  if (saving && !request.suggested_name.empty())
    dialog->SetFileName(wide(request.suggested_name).c_str());
  if (!saving && !request.selected_file.empty())
    dialog->SetFileName(wide(request.selected_file).c_str());

  const HRESULT shown = dialog->Show(owner);
  // Cancelling is not an error: the result carries no choice.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
    return file_dialog_result(request, std::nullopt);
  if (FAILED(shown)) return std::unexpected("the file dialog failed: " + hresult_text(shown));

  std::vector<std::string> chosen;
  if (!saving && request.multiple) {
    // The result array is only on the open-dialog interface; if that is missing, nothing is
    // chosen.
    auto open = dialog.query<IFileOpenDialog>(IID_IFileOpenDialog);
    ComRef<IShellItemArray> items;
    if (open) open->GetResults(items.put());
    DWORD count = 0;
    if (items) items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      ComRef<IShellItem> item;
      if (SUCCEEDED(items->GetItemAt(i, item.put()))) chosen.push_back(path_of(item.get()));
    }
  } else {
    ComRef<IShellItem> item;
    if (SUCCEEDED(dialog->GetResult(item.put()))) chosen.push_back(path_of(item.get()));
  }
  return file_dialog_result(request, chosen);
}

std::expected<Json, std::string> run_message_dialog(HWND owner,
                                                    const MessageDialogRequest& request) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  // An empty title becomes "Corvane".
  const std::wstring title = wide(request.title.empty() ? "Corvane" : request.title);
  const std::wstring content = wide(request.text);
  config.pszWindowTitle = title.c_str();
  config.pszContent = content.c_str();
  switch (request.kind) {
    case MessageKind::warning:
      config.pszMainIcon = TD_WARNING_ICON;
      break;
    case MessageKind::error:
      config.pszMainIcon = TD_ERROR_ICON;
      break;
    default:
      config.pszMainIcon = TD_INFORMATION_ICON;
      break;
  }
  // Any other button set gives a single OK.
  config.dwCommonButtons =
      request.buttons == MessageButtons::yes_no      ? TDCBF_YES_BUTTON | TDCBF_NO_BUTTON
      : request.buttons == MessageButtons::ok_cancel ? TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON
                                                     : TDCBF_OK_BUTTON;
  int pressed = 0;
  const HRESULT shown = TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  if (FAILED(shown)) return std::unexpected("the message dialog failed: " + hresult_text(shown));
  // Any other value, including 0, counts as dismissed.
  const DialogButton button = pressed == IDOK       ? DialogButton::ok
                              : pressed == IDCANCEL ? DialogButton::cancel
                              : pressed == IDYES    ? DialogButton::yes
                              : pressed == IDNO     ? DialogButton::no
                                                    : DialogButton::dismissed;
  return message_dialog_result(request, button);
}

}  // namespace corvane::shell::webview2

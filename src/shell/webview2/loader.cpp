/*
 * Loads WebView2Loader.dll from the program's folder and keeps its two entry points, one that
 * reports the installed runtime's version and one that starts creating an environment. load must
 * succeed before the other two are called, since they call through the pointers it stores.
 */
#include "shell/webview2/loader.hpp"

#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "shell/webview2/com.hpp"

namespace corvane::shell::webview2 {
namespace {

constexpr const wchar_t* loader_name = L"WebView2Loader.dll";

// A missing export gives a null pointer, which load checks.
template <typename Function>
Function entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::expected<Loader, std::string> Loader::load() {
  // LOAD_WITH_ALTERED_SEARCH_PATH with a full path also looks for the DLL's own dependencies in
  // that folder.
  const std::wstring path = (platform::app_dir() / loader_name).wstring();
  // Only this folder's copy: never one found along the search path.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return std::unexpected("the WebView2 loader " + narrow(path) + " cannot be loaded: " +
                           text::os_error(static_cast<int>(GetLastError())));
  Loader loader;
  loader.create_ = entry<decltype(create_)>(module, "CreateCoreWebView2EnvironmentWithOptions");
  loader.version_ =
      entry<decltype(version_)>(module, "GetAvailableCoreWebView2BrowserVersionString");
  // Both exports are required; either missing fails the load.
  if (!loader.create_ || !loader.version_)
    return std::unexpected("the WebView2 loader " + narrow(path) + " lacks its entry points");
  return loader;
}

std::expected<std::string, std::string> Loader::runtime_version() const {
  LPWSTR version = nullptr;
  // A null browser folder asks about the installed runtime.
  const HRESULT result = version_(nullptr, &version);
  std::string text = take_string(version);
  // An empty version counts as no runtime, even when the call succeeded.
  if (FAILED(result) || text.empty())
    return std::unexpected(
        std::string("the Microsoft Edge WebView2 runtime is not installed (install the "
                    "Evergreen runtime from https://developer.microsoft.com/microsoft-edge/"
                    "webview2/)"));
  return text;
}

HRESULT Loader::create_environment(
    PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // The null first argument selects the installed runtime rather than a fixed browser folder.
  return create_(nullptr, user_data_folder, options, done);
}

}  // namespace corvane::shell::webview2

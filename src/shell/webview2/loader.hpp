#pragma once
// The WebView2 loader: WebView2Loader.dll beside the executable, loaded by its full path so that
// a missing or damaged copy is a clear error, and the runtime it finds.
#include <windows.h>
// after windows.h
#include <expected>
#include <string>

#include "WebView2.h"

namespace corvane::shell::webview2 {

class Loader {
 public:
  // Loads the DLL from the executable's folder.
  static std::expected<Loader, std::string> load();

  // The installed runtime's version; the error names the missing WebView2 runtime.
  std::expected<std::string, std::string> runtime_version() const;

  HRESULT create_environment(
      PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_ = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version_ = nullptr;
};

}  // namespace corvane::shell::webview2

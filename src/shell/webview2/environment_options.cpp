/*
 * Builds the options object handed to the WebView2 environment, which registers the embedded
 * scheme as a custom scheme and answers every other option with an empty or false value. Options
 * and SchemeRegistration implement the SDK interfaces by hand, sharing Counted for their reference
 * counts. Setters return E_NOTIMPL, so the values cannot be changed through them.
 */
#include "shell/webview2/environment_options.hpp"

#include <string>
#include <vector>

#include "shell/common/admission.hpp"

namespace corvane::shell::webview2 {
namespace {

// Reference counting shared by the two objects below.
template <typename Self>
class Counted {
 public:
  // Atomic, so a release from another thread cannot lose a count.
  ULONG add() { return ++references_; }
  // The object deletes itself when the last reference goes.
  ULONG release(Self* self) {
    const ULONG left = --references_;
    if (left == 0) delete self;
    return left;
  }

 private:
  // Starts at 1: a newly created object already holds the reference of whoever created it.
  std::atomic<ULONG> references_ = 1;
};

// corvane://localhost/...: a host part, not treated as secure (it is not https), reachable
// only from its own pages.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ICoreWebView2CustomSchemeRegistration)) {
      *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return count_.release(this); }

  // Returned in CoTaskMemAlloc memory because the caller frees it; a failed allocation gives
  // E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    *name = co_task_string(wide(embedded_scheme));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    *secure = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // No allowed origins listed.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
    *authority = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  Counted<SchemeRegistration> count_;
};

// Answers both the base options interface and the fourth one, which carries the custom schemes;
// QueryInterface casts to the matching base.
class Options final : public ICoreWebView2EnvironmentOptions,
                      public ICoreWebView2EnvironmentOptions4 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(id, IID_ICoreWebView2EnvironmentOptions4)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return count_.release(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return empty(value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return empty(value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // A one-entry array in CoTaskMemAlloc memory, for the caller to free; the new registration's
    // initial reference passes to the caller with it.
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = new SchemeRegistration();
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  // Every string getter gives an empty string rather than null.
  static HRESULT empty(LPWSTR* value) {
    *value = co_task_string(L"");
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  Counted<Options> count_;
};

}  // namespace

// adopt takes over the initial reference, so the returned ComRef is the only owner.
ComRef<ICoreWebView2EnvironmentOptions> environment_options() {
  return ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      static_cast<ICoreWebView2EnvironmentOptions*>(new Options()));
}

}  // namespace corvane::shell::webview2

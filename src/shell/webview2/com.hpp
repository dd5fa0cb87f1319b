#pragma once
// What the WebView2 glue needs of COM without the Windows Runtime Library (MinGW has none): an
// owning reference, callback objects built from lambdas for the SDK's handler interfaces, and
// text conversions.
#include <windows.h>
// after windows.h
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/registry.hpp"

namespace corvane::shell::webview2 {

// Holds one reference to a COM object and releases it.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef adopt(T* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() {
    if (pointer_) pointer_->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For functions that return a new reference through a T** argument.
  T** put() {
    *this = ComRef();
    return &pointer_;
  }
  // The same object seen through another of its interfaces, if it has it.
  template <typename U>
  ComRef<U> query(const IID& id) const {
    ComRef<U> other;
    if (pointer_) pointer_->QueryInterface(id, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* pointer_ = nullptr;
};

// A handler object for one of the SDK's single-method callback interfaces, running `function`.
template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class Handler;

template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  Handler(const IID& id, std::function<HRESULT(Args...)> function)
      : id_(id), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, id_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // Nothing may throw into the web view.
    try {
      return function_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  const IID id_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> references_ = 1;
};

template <typename Interface, typename Function>
ComRef<Interface> make_handler(const IID& id, Function function) {
  return ComRef<Interface>::adopt(new Handler<Interface>(id, std::move(function)));
}

inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = platform::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
  return platform::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// A string the web view allocated with CoTaskMemAlloc, as UTF-8, freed.
inline std::string take_string(LPWSTR text) {
  std::string result = text ? narrow(text) : "";
  CoTaskMemFree(text);
  return result;
}

// A copy the web view will free with CoTaskMemFree.
inline LPWSTR co_task_string(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

}  // namespace corvane::shell::webview2

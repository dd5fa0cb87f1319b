/*
 * Claims this session's instance with a named mutex: if the mutex already existed, another process
 * holds the claim. The claim is served by a message-only window on a listener thread, which
 * answers tagged WM_COPYDATA requests. claim_single_instance loops: it tries the mutex, and on
 * success starts the listener and hands the State to an InstanceClaim. Otherwise it finds the
 * holder's window, sends it the token, and retries every 50 ms or less until `answer_limit` runs
 * out. stop is shared by release and the destructor, and reclaim repeats lock then listen.
 * instance_folder returns `fallback` unchanged, and launch_activation_token returns an empty
 * string.
 */
#include <windows.h>

#include <future>
#include <thread>
#include <utility>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// Per session, as the desktop is: the installer looks for the same name.
constexpr const wchar_t* mutex_name = L"Local\\org.corvane.Corvane.Instance";
constexpr const wchar_t* listener_class = L"org.corvane.Corvane.Instance";
constexpr ULONG_PTR present_request = 0x436f7276;  // tags our WM_COPYDATA

std::string last_error(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

struct InstanceClaim::State {
  PresentRequest on_present;
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  std::thread listener;

  // Returns true when this call created the mutex, false when it already existed, or an error when
  // no handle was obtained. On false the handle is closed at once, so this process keeps no
  // reference to the holder's mutex.
  std::expected<bool, std::string> lock() {
    mutex = CreateMutexW(nullptr, FALSE, mutex_name);
    if (!mutex) return std::unexpected(last_error("cannot create the instance mutex"));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(std::exchange(mutex, nullptr));
      return false;
    }
    return true;
  }

  // A present request is accepted only when the window carries its State, the tag matches and the
  // payload is at most 256 bytes and a plausible token. Returning TRUE is what the sender counts
  // as an answer. WM_CLOSE destroys the window, and WM_DESTROY ends the listener's message loop.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
      auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!self || !data || data->dwData != present_request || data->cbData > 256) return FALSE;
      // The token is built from exactly cbData bytes, so the sender need not add a terminator.
      std::string token(static_cast<const char*>(data->lpData), data->cbData);
      if (!plausible_activation_token(token)) return FALSE;
      if (self->on_present) self->on_present(token);
      return TRUE;
    }
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // A message-only window on a thread of its own, so that requests are answered whatever the
  // user interface thread is doing.
  std::expected<void, std::string> listen() {
    // listen waits on the future until the listener thread has created its window or failed. This
    // means `window` is set before listen returns, and `created` outlives its last use.
    std::promise<std::expected<HWND, std::string>> created;
    auto ready = created.get_future();
    listener = std::thread([this, &created] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof type;
      type.lpfnWndProc = procedure;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = listener_class;
      // The result is not checked; a class that cannot be used shows up as a CreateWindowExW
      // failure.
      RegisterClassExW(&type);
      HWND handle = CreateWindowExW(0, listener_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    type.hInstance, nullptr);
      if (!handle) {
        created.set_value(std::unexpected(last_error("cannot create the instance window")));
        return;
      }
      // Until this pointer is stored, a request would find no State and be refused.
      SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      created.set_value(handle);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    auto handle = ready.get();
    if (!handle) {
      listener.join();
      return std::unexpected(handle.error());
    }
    window = *handle;
    return {};
  }

  // A second call does nothing, because of the joinable and null checks; this is the case when the
  // destructor runs after release.
  void stop() {
    if (listener.joinable()) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      listener.join();
      window = nullptr;
    }
    if (mutex) CloseHandle(std::exchange(mutex, nullptr));
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceClaim::~InstanceClaim() {
  state_->stop();
}

void InstanceClaim::release() {
  state_->stop();
}

std::expected<void, std::string> InstanceClaim::reclaim() {
  // A held mutex means the claim was never released, so there is nothing to take back.
  if (state_->mutex) return {};
  auto locked = state_->lock();
  if (!locked) return std::unexpected(locked.error());
  // False here means another process created the mutex between release and reclaim.
  if (!*locked) return std::unexpected(std::string("another instance has started meanwhile"));
  return state_->listen();
}

InstanceLaunch claim_single_instance(const fs::path&, const std::string& activation_token,
                                     PresentRequest on_present,
                                     std::chrono::milliseconds answer_limit) {
  using Outcome = InstanceLaunch::Outcome;
  auto state = std::make_unique<InstanceClaim::State>();
  state->on_present = std::move(on_present);
  // An implausible token is sent as empty; the request itself still goes out.
  const std::string token = plausible_activation_token(activation_token) ? activation_token : "";

  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  for (;;) {
    auto locked = state->lock();
    if (!locked) return {Outcome::unavailable, {}, locked.error()};
    if (*locked) {
      if (auto listening = state->listen(); !listening) {
        state->stop();
        return {Outcome::unavailable, {}, listening.error()};
      }
      return {Outcome::claimed, std::make_unique<InstanceClaim>(std::move(state)), {}};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The mutex can exist before its holder's window does, so a missing window only leads to a
    // retry. That retry may even claim the instance if the holder has ended meanwhile.
    if (HWND holder = FindWindowExW(HWND_MESSAGE, nullptr, listener_class, nullptr)) {
      // This launch came from the user, so it may hand the right to take the foreground on.
      DWORD holder_process = 0;
      GetWindowThreadProcessId(holder, &holder_process);
      AllowSetForegroundWindow(holder_process);
      COPYDATASTRUCT data{present_request, DWORD(token.size()), const_cast<char*>(token.data())};
      DWORD_PTR result = 0;
      // The send waits at most the time left, and at least 1 ms. Example: with 20 ms left, a
      // failed send is followed by Sleep(20); the next pass has no time left, gets one 1 ms
      // attempt, and then reports no answer.
      if (SendMessageTimeoutW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, UINT(std::max<long long>(left.count(), 1)),
                              &result) &&
          result == TRUE)
        return {Outcome::another_runs, {}, "it answered"};
    }
    if (left <= std::chrono::milliseconds(0))
      return {Outcome::another_runs, {}, "it did not answer"};
    Sleep(DWORD(std::min<long long>(left.count(), 50)));
  }
}

fs::path instance_folder(const fs::path& fallback) {
  return fallback;
}

std::string launch_activation_token() {
  return {};
}

}  // namespace corvane::platform

/*
 * Finds the running executable's folder, converts between UTF-8 text and paths, and reads
 * environment variables as UTF-8. Where the systems differ, there is a Windows branch and a
 * /proc-based branch.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "platform/text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::platform {

std::optional<std::filesystem::path> executable_path() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A result equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call repeats.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
#endif
}

std::filesystem::path app_dir() {
  const auto exe = executable_path();
  // A bare file name or a root has no usable parent, so the current folder is the answer.
  if (!exe || !exe->has_parent_path() || exe->parent_path() == *exe) return ".";
  return exe->parent_path();
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> env_text(const char* name) {
#ifdef _WIN32
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  // The first call reports the size including the terminating null; the second returns the length
  // without it, hence the resize.
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                          static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS, a lone surrogate makes the size query fail; an empty value gives
  // zero bytes and an empty string.
  if (bytes <= 0 && !value.empty()) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
#else
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace corvane::platform

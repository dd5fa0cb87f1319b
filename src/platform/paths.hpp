#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

// The folder of the running executable, or "." when it cannot be determined. Never cached:
// every search starts from a fresh answer.
std::filesystem::path app_dir();

// A path from UTF-8 text, and a path as UTF-8 text. On Windows a narrow string would be read
// in the ANSI code page, so every path that crosses a text boundary goes through these.
std::filesystem::path utf8_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);

// An environment variable as UTF-8 text; unset or not valid Unicode gives nothing.
std::optional<std::string> env_text(const char* name);

}  // namespace corvane::platform

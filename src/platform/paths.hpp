#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// Full path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> executable_path();

// The folder of the running executable, or "." when it cannot be determined. Never cached:
// every search starts from a fresh answer.
std::filesystem::path app_dir();

// An environment variable as UTF-8 text; unset or not valid Unicode gives nothing.
std::optional<std::string> env_text(const char* name);

}  // namespace corvane::platform

#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

enum class HashFailure { open, read };

struct HashError {
  HashFailure stage;
  std::string message;  // the system's description
};

// SHA-256 of a whole file as 64 lower-case hex digits, streamed through one 64 KiB buffer.
std::expected<std::string, HashError> sha256_file(const std::filesystem::path& path);

// SHA-256 of bytes in memory, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::platform

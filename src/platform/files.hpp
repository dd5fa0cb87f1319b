#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// Reads the whole file; the error is the system's message with its number.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a temporary file in the same
// folder, which is then renamed over the target. A failure at any point leaves the previous
// file untouched. An existing file keeps its permission bits; a new one gets the usual ones.
// Missing folders are not created.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content);

// Creates the folder and its missing parents; the error is the system's message.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// True when querying the path's metadata succeeds (links followed). Errors count as absent.
bool is_present(const std::filesystem::path& path);

}  // namespace corvane::platform

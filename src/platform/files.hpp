#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// Reads the whole file; the error is the system's message with its number.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

enum class FileAccess {
  usual,       // an existing file keeps its permission bits (never setuid or setgid); a new
               // one gets the usual ones
  owner_only,  // readable and writable by the user alone, whatever the file had
};

// Replaces the file's content as one step: the bytes go to a temporary file in the same
// folder, which is then renamed over the target and the folder synced. A failure at any point
// leaves the previous file untouched. Missing folders are not created.
//
// A link at the path is written through only where a hardened kernel would follow it on open
// (protected symlinks): not a link of another user in a sticky world-writable folder such as
// /tmp, which could point the write anywhere. There the write fails with "Permission denied".
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content,
                                              FileAccess access = FileAccess::usual);

// Creates the folder and its missing parents; the error is the system's message.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// True when querying the path's metadata succeeds (links followed). Errors count as absent.
bool is_present(const std::filesystem::path& path);

}  // namespace corvane::platform

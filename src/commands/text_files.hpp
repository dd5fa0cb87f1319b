#pragma once
#include <expected>
#include <string>

namespace corvane {

// The whole file as UTF-8 text (byte-order mark and line ends kept).
std::expected<std::string, std::string> read_text_file(const std::string& path);

// Replaces the file's content with `content`, as one step: a failed write keeps the old file.
std::expected<void, std::string> write_text_file(const std::string& path,
                                                 const std::string& content);

}  // namespace corvane

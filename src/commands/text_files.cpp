/*
 * Reads and writes whole text files for the page, logging each call and its outcome and prefixing
 * failures with the operation that failed.
 */
#include "commands/text_files.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace corvane {

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  log::out(text::fill("[Command] read_text_file: {}", {path}));
  auto content = platform::read_file(platform::utf8_path(path));
  // A read that succeeds but holds invalid UTF-8 is turned into an error here, so it takes the
  // same logged failure path as a read error.
  if (content && !text::is_valid_utf8(*content))
    content = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!content) {
    log::out("  ❌ Error reading file: " + content.error());
    return std::unexpected("Failed to read file: " + content.error());
  }
  log::out(text::fill("  ✅ File read: {} bytes", {std::to_string(content->size())}));
  return content;
}

std::expected<void, std::string> write_text_file(const std::string& path,
                                                 const std::string& content) {
  log::out(text::fill("[Command] write_text_file: {} ({} bytes)",
                      {path, std::to_string(content.size())}));
  // On failure the old file is left as replace_file leaves it, and its error text is returned
  // after the prefix.
  if (auto written = platform::replace_file(platform::utf8_path(path), content); !written) {
    log::out("  ❌ Error writing file: " + written.error());
    return std::unexpected("Failed to write file: " + written.error());
  }
  log::out("  ✅ File written successfully");
  return {};
}

}  // namespace corvane

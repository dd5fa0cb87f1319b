/*
 * Serves the page's file-system operations and classifies every bridge operation by area through
 * one fixed table, where each name maps to file_system, dialog, opener, window_query or refused.
 * run_file_service reads the path argument first and then dispatches on the operation name. Every
 * branch turns a std::error_code into the operating system's message through one shared result
 * helper. Binary content leaves through base64_encode and enters through base64_decode.
 */
#include "commands/page_services.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// One table entry: an operation name as the page sends it, and the area that decides how it is
// handled.
struct ServiceRow {
  std::string_view operation;
  ServiceArea area;
};

// clang-format off
constexpr ServiceRow service_rows[] = {
    {"fs.readFile", ServiceArea::file_system},       {"fs.readTextFile", ServiceArea::file_system},
    {"fs.writeFile", ServiceArea::file_system},      {"fs.readDir", ServiceArea::file_system},
    {"fs.copyFile", ServiceArea::file_system},       {"fs.mkdir", ServiceArea::file_system},
    {"fs.removeDir", ServiceArea::file_system},      {"fs.removeFile", ServiceArea::file_system},
    {"fs.rename", ServiceArea::file_system},         {"fs.exists", ServiceArea::file_system},
    {"dialog.open", ServiceArea::dialog},            {"dialog.save", ServiceArea::dialog},
    {"dialog.message", ServiceArea::dialog},         {"dialog.ask", ServiceArea::dialog},
    {"dialog.confirm", ServiceArea::dialog},
    {"opener.open", ServiceArea::opener},
    {"window.scaleFactor", ServiceArea::window_query},   {"window.innerPosition", ServiceArea::window_query},
    {"window.outerPosition", ServiceArea::window_query}, {"window.innerSize", ServiceArea::window_query},
    {"window.outerSize", ServiceArea::window_query},     {"window.title", ServiceArea::window_query},
    {"window.theme", ServiceArea::window_query},         {"window.currentMonitor", ServiceArea::window_query},
    {"window.primaryMonitor", ServiceArea::window_query},{"window.availableMonitors", ServiceArea::window_query},
    {"window.isFullscreen", ServiceArea::window_query},  {"window.isMinimized", ServiceArea::window_query},
    {"window.isMaximized", ServiceArea::window_query},   {"window.isFocused", ServiceArea::window_query},
    {"window.isDecorated", ServiceArea::window_query},   {"window.isResizable", ServiceArea::window_query},
    {"window.isMaximizable", ServiceArea::window_query}, {"window.isMinimizable", ServiceArea::window_query},
    {"window.isClosable", ServiceArea::window_query},    {"window.isVisible", ServiceArea::window_query},
    // Refused: running programs, creating windows, changing a window, the application's
    // visibility, desktop notifications.
    {"shell.execute", ServiceArea::refused},         {"shell.spawn", ServiceArea::refused},
    {"shell.sidecar", ServiceArea::refused},         {"window.create", ServiceArea::refused},
    {"window.show", ServiceArea::refused},           {"window.hide", ServiceArea::refused},
    {"window.close", ServiceArea::refused},          {"window.destroy", ServiceArea::refused},
    {"window.center", ServiceArea::refused},         {"window.setPosition", ServiceArea::refused},
    {"window.setSize", ServiceArea::refused},        {"window.setMinSize", ServiceArea::refused},
    {"window.setMaxSize", ServiceArea::refused},     {"window.minimize", ServiceArea::refused},
    {"window.unminimize", ServiceArea::refused},     {"window.maximize", ServiceArea::refused},
    {"window.unmaximize", ServiceArea::refused},     {"window.toggleMaximize", ServiceArea::refused},
    {"window.setTitle", ServiceArea::refused},       {"window.setFocus", ServiceArea::refused},
    {"window.setFullscreen", ServiceArea::refused},  {"window.setDecorations", ServiceArea::refused},
    {"window.setAlwaysOnTop", ServiceArea::refused}, {"window.setResizable", ServiceArea::refused},
    {"window.setIcon", ServiceArea::refused},        {"window.setCursorIcon", ServiceArea::refused},
    {"window.setCursorVisible", ServiceArea::refused}, {"window.setCursorGrab", ServiceArea::refused},
    {"window.setCursorPosition", ServiceArea::refused}, {"window.startDragging", ServiceArea::refused},
    {"window.setSkipTaskbar", ServiceArea::refused}, {"window.requestUserAttention", ServiceArea::refused},
    {"window.print", ServiceArea::refused},          {"app.show", ServiceArea::refused},
    {"app.hide", ServiceArea::refused},              {"notification.send", ServiceArea::refused},
};
// clang-format on

std::string error_text(const std::error_code& error) {
  // The message is looked up from the error's number alone, including codes set here from
  // std::errc.
  return text::os_error(error.value());
}

// Reads a required string member. Arguments that are not an object report the key as missing, just
// like an object without it. fs.writeFile also uses it for its base64 payload.
std::expected<std::string, std::string> path_argument(const Json& arguments, const char* key) {
  const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (found == arguments.end()) return std::unexpected(std::string("missing required key ") + key);
  if (!found->is_string()) return std::unexpected(json_text::invalid_type(*found, "a string"));
  return found->get<std::string>();
}

// The path arguments as paths (UTF-8 on every platform).
fs::path as_path(const std::string& text) {
  return platform::utf8_path(text);
}

}  // namespace

// Linear scan of the table where the first match wins; an empty or unlisted name gives nothing.
std::optional<ServiceArea> service_area(std::string_view operation) {
  for (const auto& row : service_rows)
    if (row.operation == operation) return row.area;
  return std::nullopt;
}

std::string not_enabled_text(std::string_view operation) {
  return std::string(operation) + " is not enabled";
}

std::string unknown_operation_text(std::string_view operation) {
  return "operation " + std::string(operation) + " not found";
}

// Every operation needs a string path first, under "from" for copy and rename and "path"
// otherwise. So even an unknown name fails on a missing path before it reaches the final
// unknown-operation answer.
std::expected<Json, std::string> run_file_service(std::string_view operation,
                                                  const Json& arguments) {
  const auto path = path_argument(
      arguments, operation == "fs.copyFile" || operation == "fs.rename" ? "from" : "path");
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // Captures error by reference, so it reports whatever the file-system calls left in it at the
  // moment it runs. On an error the value is dropped.
  const auto result = [&](Json value) -> std::expected<Json, std::string> {
    if (error) return std::unexpected(error_text(error));
    return value;
  };

  if (operation == "fs.readFile" || operation == "fs.readTextFile") {
    // Bytes as base64, or as an array of numbers when asked (kept to measure the two forms).
    const auto encoding = json_text::optional_member<std::string>(arguments, "encoding", "base64");
    if (!encoding) return std::unexpected(encoding.error());
    auto content = platform::read_file(as_path(*path));
    if (!content) return std::unexpected(content.error());
    if (operation == "fs.readTextFile") {
      // Text reads return the bytes unchanged as a JSON string once they are known to be valid
      // UTF-8; the encoding does not apply.
      if (!text::is_valid_utf8(*content))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
      return Json(std::move(*content));
    }
    if (*encoding == "array") {
      Json bytes = Json::array();
      for (const unsigned char byte : *content) bytes.push_back(byte);
      return bytes;
    }
    return Json(base64_encode(*content));
  }
  if (operation == "fs.writeFile") {
    const auto data = path_argument(arguments, "base64");
    if (!data) return std::unexpected(data.error());
    auto bytes = base64_decode(*data);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = platform::replace_file(as_path(*path), *bytes); !written)
      return std::unexpected(written.error());
    return Json(nullptr);
  }
  if (operation == "fs.readDir") {
    Json entries = Json::array();
    // Stops at the first iteration error, and result then discards the entries gathered so far.
    // The type flags use a separate code, so an entry whose type cannot be read shows false
    // instead of failing the listing.
    for (fs::directory_iterator it(as_path(*path), error), end; !error && it != end;
         it.increment(error)) {
      std::error_code ignored;
      entries.push_back({{"name", platform::path_text(it->path().filename())},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    return result(std::move(entries));
  }
  if (operation == "fs.copyFile" || operation == "fs.rename") {
    const auto target = path_argument(arguments, "to");
    if (!target) return std::unexpected(target.error());
    if (operation == "fs.rename") {
      fs::rename(as_path(*path), as_path(*target), error);
    } else {
      fs::copy_file(as_path(*path), as_path(*target), fs::copy_options::overwrite_existing, error);
    }
    return result(nullptr);
  }
  // Only the branches after copy and rename parse this. A non-boolean recursive therefore fails
  // fs.mkdir, fs.removeDir, fs.removeFile and fs.exists, even though fs.exists never uses it.
  const auto recursive = json_text::optional_member(arguments, "recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  if (operation == "fs.mkdir") {
    if (*recursive) {
      fs::create_directories(as_path(*path), error);
    } else {
      // create_directory reports no error when the path already exists as a directory, so that
      // case succeeds. The check after it turns an existing non-directory into file_exists when
      // the library raised nothing.
      fs::create_directory(as_path(*path), error);
      if (!error && !fs::is_directory(as_path(*path)))
        error = std::make_error_code(std::errc::file_exists);
    }
    return result(nullptr);
  }
  if (operation == "fs.removeDir") {
    // A path the library reports as not a directory, without an error, is refused before any
    // removal. Non-recursive removal then fails on a directory that still has content.
    if (!fs::is_directory(as_path(*path), error) && !error)
      error = std::make_error_code(std::errc::not_a_directory);
    if (!error) {
      if (*recursive) {
        fs::remove_all(as_path(*path), error);
      } else {
        fs::remove(as_path(*path), error);
      }
    }
    return result(nullptr);
  }
  if (operation == "fs.removeFile") {
    // is_directory follows links, so a link to a directory is refused too. An error from the check
    // itself also skips the removal.
    if (fs::is_directory(as_path(*path), error))
      error = std::make_error_code(std::errc::is_a_directory);
    if (!error) {
      // fs::remove returns false without an error when nothing existed at the path; that case is
      // turned into no_such_file_or_directory.
      if (!fs::remove(as_path(*path), error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return result(nullptr);
  }
  if (operation == "fs.exists") return Json(platform::is_present(as_path(*path)));
  return std::unexpected(unknown_operation_text(operation));
}

// Each full group of three bytes becomes four characters. One or two leftover bytes become two or
// three characters, padded with '=' to four. Example: four bytes run the loop once and leave one
// byte, giving 4 + 4 = 8 characters, which is the size reserved as (4 + 2) / 3 * 4.
std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// Drops every trailing '=' and then accepts only alphabet characters, so padding is optional and
// any other character, whitespace included, is an error. Each character adds six bits, and a byte
// is emitted whenever eight are gathered. Example: "TWE=" becomes "TWE", which is 18 bits: two
// bytes, with two bits dropped.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Built once on first use. All 256 byte values map to -1 except the 64 alphabet characters,
  // which map to their positions.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = table[static_cast<uint8_t>(c)];
    if (value < 0) return std::unexpected(std::string("invalid base64 data"));
    // buffer keeps shifting past 32 bits, but unsigned shifts simply drop the high bits. bits
    // stays under 8 after each step, so the byte read always comes from the retained low bits.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace corvane

#pragma once
// Small text helpers shared by every area: message templates, quoting, UTF-8.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::text {

// Replaces each "{}" of `pattern`, left to right, with the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// A path between double quotes: backslashes and quotes escaped, characters that cannot be
// printed written as \u{hex}. Used by every log line that names a server path.
std::string quoted_path(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);
// Replaces every ill-formed sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// "No such file or directory (os error 2)": the system's message and its number.
std::string os_error(int code);

bool starts_with_utf8_bom(std::string_view bytes);

}  // namespace corvane::text

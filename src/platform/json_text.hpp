#pragma once
// The JSON reader's descriptions, worded the same wherever a JSON text or value is judged.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::json_text {

using Json = nlohmann::ordered_json;

// "integer `5`", "string \"true\"", "boolean `false`", "null", "sequence", "map".
std::string describe_value(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);

// An optional member of a page's arguments: absent or null gives `fallback`; a value of
// another JSON type than the fallback's (string or boolean) is an invalid_type error.
template <typename T>
std::expected<T, std::string> optional_member(const Json& object, const char* key, T fallback) {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::string>);
  const auto found = object.is_object() ? object.find(key) : object.end();
  if (found == object.end() || found->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return std::unexpected(invalid_type(*found, "a boolean"));
  } else {
    if (!found->is_string()) return std::unexpected(invalid_type(*found, "a string"));
  }
  return found->get<T>();
}

// The reader's description of a syntax error, ending with "at line L column C".
std::string parse_error_text(const nlohmann::json::parse_error& error);

// Parses one JSON value, through `callback` when given. On failure the error is
// parse_error_text, or "number out of range at line L column C" for a number beyond a double.
std::expected<Json, std::string> parse(std::string_view text,
                                       const Json::parser_callback_t& callback = nullptr);

}  // namespace corvane::json_text

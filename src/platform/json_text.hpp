#pragma once
// The JSON reader's descriptions, worded the same wherever a JSON text or value is judged.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::json_text {

using Json = nlohmann::ordered_json;

// "integer `5`", "string \"true\"", "boolean `false`", "null", "sequence", "map".
std::string describe_value(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);

// The reader's description of a syntax error, ending with "at line L column C".
std::string parse_error_text(const nlohmann::json::parse_error& error);

// Parses one JSON value, through `callback` when given. On failure the error is
// parse_error_text, or "number out of range at line L column C" for a number beyond a double.
std::expected<Json, std::string> parse(std::string_view text,
                                       const Json::parser_callback_t& callback = nullptr);

}  // namespace corvane::json_text

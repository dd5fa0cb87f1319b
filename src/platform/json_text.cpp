#include "platform/json_text.hpp"

#include <regex>

namespace corvane::json_text {

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string parse_error_text(const nlohmann::json::parse_error& error) {
  // nlohmann words it "[json.exception.parse_error.101] parse error at line 1, column 2: what";
  // we say "what at line 1 column 2" so that the position closes the text.
  static const std::regex shape(
      R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
  std::cmatch match;
  const char* message = error.what();
  if (std::regex_match(message, match, shape))
    return match[3].str() + " at line " + match[1].str() + " column " + match[2].str();
  return message;
}

std::expected<Json, std::string> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(parse_error_text(error));
  }
}

}  // namespace corvane::json_text

#include "commands/opener.hpp"

#include <regex>
#include <string>

namespace corvane {

bool is_openable_target(std::string_view target) {
  static const std::regex allowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(std::string(target), allowed, std::regex_constants::match_continuous);
}

}  // namespace corvane

#include "commands/opener.hpp"

#include <array>
#include <cctype>

namespace corvane {

// Checked by hand rather than with a regular expression, whose matcher recurses once per
// character and overflows the stack on a long target.
bool is_openable_target(std::string_view target) {
  static constexpr std::array<std::string_view, 4> schemes = {"mailto:", "tel:", "http://",
                                                              "https://"};
  for (const std::string_view scheme : schemes) {
    if (!target.starts_with(scheme) || target.size() < scheme.size() + 2) continue;
    const auto first = static_cast<unsigned char>(target[scheme.size()]);
    // A word character, then at least one character that is not a line break.
    if (!std::isalnum(first) && first != '_') continue;
    const std::string_view rest = target.substr(scheme.size() + 1);
    if (rest.find_first_of("\n\r") != 0) return true;
  }
  return false;
}

}  // namespace corvane

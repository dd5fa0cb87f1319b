#pragma once
#include <string_view>

namespace corvane {

// Targets a page may open with the system's handler: "mailto:", "tel:", "http://" or
// "https://" in lower case, then a letter, digit or underscore, then at least one more
// character.
bool is_openable_target(std::string_view target);

}  // namespace corvane

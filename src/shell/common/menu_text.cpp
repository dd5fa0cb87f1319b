/*
 * Doubles each marker of the chosen toolkit: for gtk "a_b" becomes "a__b", and for win32 "Logs &
 * Audit" becomes "Logs && Audit".
 */
#include "shell/common/menu_text.hpp"

namespace corvane::shell {

std::string toolkit_menu_label(std::string_view label, MenuToolkit toolkit) {
  const char marker = toolkit == MenuToolkit::gtk ? '_' : '&';
  std::string out;
  out.reserve(label.size());
  for (const char c : label) {
    if (c == marker) out.push_back(marker);
    out.push_back(c);
  }
  return out;
}

}  // namespace corvane::shell

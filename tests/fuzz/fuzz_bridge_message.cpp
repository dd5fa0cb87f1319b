// A message as a page's bridge sends it, decoded as the shell does before anything runs: the
// message itself, a dialog's options, a window query's answer, and the answer's text. Each
// step accepts or gives one error text; none ends the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/common/bridge_protocol.hpp"

using namespace corvane::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto message = parse_bridge_message(input);
  if (!message) {
    if (message.error().empty()) std::abort();
    return 0;
  }
  const auto check = [](const auto& decoded) {
    if (!decoded && decoded.error().empty()) std::abort();
  };
  check(decode_file_dialog(message->name, message->arguments));
  check(decode_message_dialog(message->name, message->arguments));
  check(answer_window_query(message->name, WindowFacts{}));
  // The answer echoes the page's id and arguments, whatever they hold.
  if (answer_text(answer_json(message->id, message->arguments)).empty()) std::abort();
  return 0;
}

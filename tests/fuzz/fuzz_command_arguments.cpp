// A page's command as the shell hands it over: the command name, a newline, then the
// arguments' JSON text. Decoding never runs a command; it accepts or gives one error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/command_handler.hpp"
#include "platform/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto arguments = corvane::json_text::parse(input.substr(newline + 1));
  if (!arguments) return 0;
  const auto decoded = corvane::decode_command(input.substr(0, newline), *arguments);
  if (!decoded && decoded.error().empty()) std::abort();
  return 0;
}

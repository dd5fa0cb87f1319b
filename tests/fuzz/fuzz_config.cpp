// config.json as the shell reads it: any bytes either parse into a configuration or give one
// error text, and a parsed configuration survives being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = corvane::parse_config(text);
  if (!config) {
    if (config.error().empty()) std::abort();
    return 0;
  }
  const auto written = corvane::format_config(*config);
  if (!written) std::abort();
  const auto again = corvane::parse_config(*written);
  if (!again || again->language != config->language || again->network_mode != config->network_mode)
    std::abort();
  return 0;
}

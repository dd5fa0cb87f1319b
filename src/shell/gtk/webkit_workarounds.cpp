#include "shell/gtk/webkit_workarounds.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/log.hpp"

namespace corvane::shell::gtk {

// WebKit's DMA-BUF renderer shows nothing on virtual displays and with some GPU drivers.
void apply_rendering_workarounds() {
  static constexpr std::pair<const char*, const char*> workarounds[] = {
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto& [name, value] : workarounds) {
    if (std::getenv(name)) continue;
    ::setenv(name, value, 0);
    log::out(std::string("[App] ") + name + "=" + value + " (WebKitGTK rendering work-around)");
  }
}

}  // namespace corvane::shell::gtk

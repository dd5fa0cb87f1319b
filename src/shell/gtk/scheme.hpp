#pragma once
// The shell's own scheme in WebKitGTK: embedded pages answered by the common serving rules.
#include <webkit2/webkit2.h>

namespace corvane::shell::gtk {

void register_embedded_scheme(WebKitWebContext* context);

}  // namespace corvane::shell::gtk

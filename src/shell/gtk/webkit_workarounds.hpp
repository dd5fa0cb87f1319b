#pragma once
// WebKitGTK settings for setups where its defaults draw nothing.

namespace corvane::shell::gtk {

// Must run before WebKit starts. A value the user set is never overridden; each one set is
// logged.
void apply_rendering_workarounds();

}  // namespace corvane::shell::gtk

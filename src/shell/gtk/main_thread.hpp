#pragma once
// Work handed to GTK's main thread from any thread, run there in the order it was posted.
#include <functional>

namespace corvane::shell::gtk {

void post_to_main(std::function<void()> task);

}  // namespace corvane::shell::gtk

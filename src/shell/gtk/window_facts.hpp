#pragma once
// What a GTK window is right now, read for the common window-query answers.
#include <gtk/gtk.h>

#include "shell/common/window_queries.hpp"

namespace corvane::shell::gtk {

WindowFacts read_window_facts(GtkWidget* window, GtkWidget* view);

}  // namespace corvane::shell::gtk

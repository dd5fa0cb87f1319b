#pragma once
// The answers to a page's window queries, computed from facts the backend reads off its
// toolkit, so that every backend answers in the same shapes.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

using Json = nlohmann::ordered_json;

struct Point {
  int x = 0;
  int y = 0;
};

struct Extent {
  int width = 0;
  int height = 0;
};

struct MonitorFacts {
  std::string name;
  Point position;
  Extent size;
  double scale_factor = 1;
};

// What a window is at the moment of the query, in logical pixels.
struct WindowFacts {
  double scale_factor = 1;
  Point inner_position;
  Point outer_position;
  Extent inner_size;
  Extent outer_size;
  std::string title;
  bool dark_theme = false;
  std::optional<MonitorFacts> current_monitor;
  std::optional<MonitorFacts> primary_monitor;
  std::vector<MonitorFacts> monitors;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool deletable = true;
  bool visible = false;
};

// The answer to `operation` ("window.innerSize", …); an unknown name is an error.
std::expected<Json, std::string> answer_window_query(std::string_view operation,
                                                     const WindowFacts& facts);

// Whether the desktop's colours are dark: the user's preference, or a theme named as dark.
bool theme_is_dark(bool prefer_dark, std::string_view theme_name);

}  // namespace corvane::shell

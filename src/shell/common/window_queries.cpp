/*
 * Turns a WindowFacts snapshot into the JSON answer for a named window query. It scans a fixed
 * table that pairs each operation name with a function building that answer, and an unknown name
 * comes back as an error text. Positions, sizes and monitors go through shared helpers, so every
 * query uses the same key names, and a missing monitor answers as JSON null. theme_is_dark
 * separately folds a dark preference and a theme name into one flag.
 */
#include "shell/common/window_queries.hpp"

#include <algorithm>

#include "commands/page_services.hpp"

namespace corvane::shell {
namespace {

Json position_json(Point point) {
  return Json{{"x", point.x}, {"y", point.y}};
}

Json size_json(Extent size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

Json monitor_json(const std::optional<MonitorFacts>& monitor) {
  // An absent monitor (no current or no primary one) becomes JSON null rather than an object.
  if (!monitor) return nullptr;
  return Json{{"name", monitor->name},
              {"position", position_json(monitor->position)},
              {"size", size_json(monitor->size)},
              {"scaleFactor", monitor->scale_factor}};
}

using Answer = Json (*)(const WindowFacts&);

// One table row: the exact operation name a page sends, and the function answering it. The table's
// lambdas capture nothing, so they convert to this plain function pointer, which lets the whole
// table be constexpr.
struct QueryRow {
  std::string_view operation;
  Answer answer;
};

// clang-format off
constexpr QueryRow query_rows[] = {
    {"window.scaleFactor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
    {"window.innerPosition", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"window.outerPosition", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"window.innerSize", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"window.outerSize", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"window.title", [](const WindowFacts& f) { return Json(f.title); }},
    {"window.theme", [](const WindowFacts& f) { return Json(f.dark_theme ? "dark" : "light"); }},
    {"window.currentMonitor", [](const WindowFacts& f) { return monitor_json(f.current_monitor); }},
    {"window.primaryMonitor", [](const WindowFacts& f) { return monitor_json(f.primary_monitor); }},
    {"window.availableMonitors", [](const WindowFacts& f) {
       Json monitors = Json::array();
       // Each listed monitor converts to an engaged optional, so no entry is ever null here; an
       // empty monitor list answers [].
       for (const auto& monitor : f.monitors) monitors.push_back(monitor_json(monitor));
       return monitors;
     }},
    {"window.isFullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
    {"window.isMinimized", [](const WindowFacts& f) { return Json(f.minimized); }},
    {"window.isMaximized", [](const WindowFacts& f) { return Json(f.maximized); }},
    {"window.isFocused", [](const WindowFacts& f) { return Json(f.focused); }},
    {"window.isDecorated", [](const WindowFacts& f) { return Json(f.decorated); }},
    {"window.isResizable", [](const WindowFacts& f) { return Json(f.resizable); }},
    // A window without a frame has no buttons to maximise, minimise or close it with.
    {"window.isMaximizable", [](const WindowFacts& f) { return Json(f.resizable && f.decorated); }},
    {"window.isMinimizable", [](const WindowFacts& f) { return Json(f.decorated); }},
    {"window.isClosable", [](const WindowFacts& f) { return Json(f.deletable && f.decorated); }},
    {"window.isVisible", [](const WindowFacts& f) { return Json(f.visible); }},
};
// clang-format on

}  // namespace

std::expected<Json, std::string> answer_window_query(std::string_view operation,
                                                     const WindowFacts& facts) {
  // Names compare exactly and case-sensitively, and the first matching row wins.
  for (const auto& row : query_rows)
    if (row.operation == operation) return row.answer(facts);
  return std::unexpected(unknown_operation_text(operation));
}

bool theme_is_dark(bool prefer_dark, std::string_view theme_name) {
  // A preference for dark wins outright. Otherwise the theme name is lowercased and searched for
  // "dark", so "Adwaita-Dark" gives true and "Adwaita" gives false.
  if (prefer_dark) return true;
  std::string lowered(theme_name);
  // Each byte passes through unsigned char because std::tolower is undefined for negative char
  // values.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("dark") != std::string::npos;
}

}  // namespace corvane::shell

#include "config/config_store.hpp"

#include <array>

#include "platform/best_effort.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr const char* language_value = "Language";
constexpr const char* network_mode_value = "NetworkMode";

// Preset candidates, relative to the executable's folder, in lookup order.
const std::array<fs::path, 4> preset_candidates = {
    fs::path("config.json"),
    fs::path("config") / "config.json",
    fs::path("resources") / "config.json",
    fs::path("resources") / "config" / "config.json",
};

std::optional<AppConfig> load_from_registry(const ConfigPlaces& places) {
  auto key = places.registry->open_for_read();
  if (!key) return std::nullopt;
  auto language = platform::read_string_value(*key, language_value);
  if (!language) return std::nullopt;
  auto mode = platform::read_string_value(*key, network_mode_value);
  return AppConfig{std::move(*language), mode.value_or(std::string(default_network_mode))};
}

std::optional<AppConfig> read_config_file(const fs::path& path) {
  const auto content = platform::read_file(path);
  if (!content) return std::nullopt;
  auto parsed = parse_config(*content);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<AppConfig> load_first_launch_preset(const ConfigPlaces& places,
                                                  const fs::path& user_path) {
  const auto exe_dir = places.executable_dir();
  if (!exe_dir) return std::nullopt;
  for (const auto& candidate : preset_candidates) {
    const fs::path path = *exe_dir / candidate;
    if (!platform::is_present(path)) continue;
    // The first candidate that exists decides, even when it turns out to be unusable.
    log::out(text::fill("[Config] Config bundle trouvee: {}", {platform::path_text(path)}));
    // Read once: the bytes parsed are the bytes copied.
    const auto content = platform::read_file(path);
    if (!content) return std::nullopt;
    auto config = parse_config(*content);
    if (!config) return std::nullopt;
    log::out(text::fill("[Config] Premier lancement - config bundle ({})", {config->language}));
    // The preset's record is used either way; a copy that fails is tried again next launch.
    if (user_path.has_parent_path())
      best_effort(platform::create_directories(user_path.parent_path()));
    best_effort(platform::replace_file(user_path, *content));
    return std::move(*config);
  }
  return std::nullopt;
}

}  // namespace

ConfigPlaces system_config_places() {
  return {&platform::system_registry(), []() -> std::optional<fs::path> {
            const auto exe = platform::executable_path();
            if (!exe || !exe->has_parent_path()) return std::nullopt;
            return exe->parent_path();
          }};
}

fs::path config_file_path() {
  std::optional<fs::path> base;
  if (auto value = platform::env_text("LOCALAPPDATA"); value && !value->empty()) {
    base = platform::utf8_path(*value);
  } else if (auto value = platform::env_text("APPDATA"); value && !value->empty()) {
    base = platform::utf8_path(*value);
  }
#ifndef _WIN32
  // Linux desktops keep per-user settings in the XDG configuration folder.
  if (!base) {
    if (auto value = platform::env_text("XDG_CONFIG_HOME");
        value && platform::utf8_path(*value).is_absolute()) {
      base = platform::utf8_path(*value);
    } else if (auto home = platform::env_text("HOME");
               home && platform::utf8_path(*home).is_absolute()) {
      base = platform::utf8_path(*home) / ".config";
    }
  }
#endif
  return base.value_or(fs::path(".")) / "Corvane" / "config.json";
}

AppConfig load_config(const ConfigPlaces& places) {
  const fs::path user_path = config_file_path();

  if (auto config = load_from_registry(places)) {
    log::out(text::fill("[Config] Loaded from registry: language={}", {config->language}));
    // Mirrors the registry into the file; the registry's record is used whether or not it could.
    best_effort(save_config(*config, places));
    return std::move(*config);
  }

  if (auto config = read_config_file(user_path)) {
    log::out(text::fill("[Config] Loaded language: {}", {config->language}));
    return std::move(*config);
  }

  if (auto config = load_first_launch_preset(places, user_path)) return std::move(*config);

  log::out("[Config] Aucun config.json, creation du defaut (fr)");
  AppConfig defaults = default_config();
  // The defaults are used whether or not they could be saved; the next load tries again.
  best_effort(save_config(defaults, places));
  return defaults;
}

std::expected<void, std::string> save_config(const AppConfig& config, const ConfigPlaces& places) {
  const fs::path path = config_file_path();
  if (path.has_parent_path()) {
    if (auto made = platform::create_directories(path.parent_path()); !made)
      return std::unexpected("Failed to create config directory: " + made.error());
  }
  const auto formatted = format_config(config);
  if (!formatted) return std::unexpected("Failed to serialize config: " + formatted.error());
  if (auto written = platform::replace_file(path, *formatted); !written)
    return std::unexpected("Failed to write config: " + written.error());
  // The file is the record; the registry only mirrors it, and a failed mirror fails no save.
  best_effort(places.registry->write_string(language_value, config.language));
  log::out(text::fill("[Config] Saved language: {}", {config.language}));
  return {};
}

}  // namespace corvane

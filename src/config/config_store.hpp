#pragma once
// Where the configuration lives (registry, per-user config.json, preset file beside the
// executable), the order in which it is looked up, and how it is saved.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/registry.hpp"

namespace corvane {

// What the loader consults besides the per-user file: the registry store and the folder of
// the running executable (for the preset file). Tests give their own.
struct ConfigPlaces {
  platform::RegistryStore* registry;
  std::function<std::optional<std::filesystem::path>()> executable_dir;
};

ConfigPlaces system_config_places();

// <base>/Corvane/config.json, the base being LOCALAPPDATA, else APPDATA, else (where neither
// is set, as on Linux desktops) the XDG configuration folder, else ".". Computed afresh.
std::filesystem::path config_file_path();

// The effective configuration. Never fails: registry, per-user file, preset file, defaults.
AppConfig load_config(const ConfigPlaces& places = system_config_places());

// Writes the per-user file (replaced as one step), then mirrors `language` into the registry
// on a best-effort basis.
std::expected<void, std::string> save_config(const AppConfig& config,
                                             const ConfigPlaces& places = system_config_places());

}  // namespace corvane

#pragma once
// Where the analysis server's executable is: the verification search and the launch search.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backend/settings.hpp"

namespace corvane {

enum class LaunchMode { standalone, standalone_legacy, onefile };

struct LaunchChoice {
  std::filesystem::path executable;
  std::filesystem::path working_directory;
  LaunchMode mode;
};

// The executable to hash: binaries/<qualified>, <qualified>, <plain>, in the app folder.
std::optional<std::filesystem::path> find_server_to_verify(const std::filesystem::path& app,
                                                           const ServerNames& names);

// The executable to start: server folders first (binaries/backend, resources/binaries/backend,
// backend), then single files. Logs the folder, the mode and, when nothing is found, the
// "[ERREUR] " line; the error is the not-found text.
std::expected<LaunchChoice, std::string> find_server_to_launch(const std::filesystem::path& app,
                                                               const ServerNames& names);

}  // namespace corvane

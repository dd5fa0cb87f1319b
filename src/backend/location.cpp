/*
 * Chooses which server executable to hash and which to start, from fixed, ordered lists of
 * candidate paths under the application folder, taking the first path that exists.
 * platform_server_names supplies the two file names for the build target, and both searches take
 * them as input. The launch search logs each decision and returns the executable, the folder to
 * run it in and the layout mode. The verification list is narrower and in a different order.
 */
#include "backend/location.hpp"

#include <array>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace fs = std::filesystem;

// Any target other than Windows, x86_64 Linux or aarch64 Linux stops the build, so every build has
// a pair of names.
ServerNames platform_server_names() {
#ifdef _WIN32
  return {"corvane_backend-x86_64-pc-windows-msvc.exe", "corvane_backend.exe"};
#elif defined(__x86_64__)
  return {"corvane_backend-x86_64-unknown-linux-gnu", "corvane_backend"};
#elif defined(__aarch64__)
  return {"corvane_backend-aarch64-unknown-linux-gnu", "corvane_backend"};
#else
#error "no server file names for this architecture"
#endif
}

// Returns the first existing path in the order listed, or nullopt when none of the three exists.
std::optional<fs::path> find_server_to_verify(const fs::path& app, const ServerNames& names) {
  const std::array candidates = {
      app / "binaries" / names.target_qualified,
      app / names.target_qualified,
      app / names.plain,
  };
  for (const auto& candidate : candidates)
    if (platform::is_present(candidate)) return candidate;
  return std::nullopt;
}

std::expected<LaunchChoice, std::string> find_server_to_launch(const fs::path& app,
                                                               const ServerNames& names) {
  log::out(text::fill("[FastAPI] Repertoire application: {}", {text::quoted_path(app)}));
  log::out("[FastAPI] Mode PRODUCTION (release build)");

  // Folder layouts are tried first. Within each folder the qualified name wins over the plain one,
  // and the folder becomes the working directory. For example, app/binaries/backend holding both
  // names yields its qualified file in standalone mode before resources/binaries/backend is looked
  // at.
  const std::array folders = {
      app / "binaries" / "backend",
      app / "resources" / "binaries" / "backend",
      app / "backend",
  };
  for (const auto& folder : folders) {
    if (const auto qualified = folder / names.target_qualified; platform::is_present(qualified)) {
      log::out(text::fill("[FastAPI] Mode STANDALONE detecte: {}", {text::quoted_path(folder)}));
      log::out(text::fill("[FastAPI] Lancement backend: {}", {text::quoted_path(qualified)}));
      return LaunchChoice{qualified, folder, LaunchMode::standalone};
    }
    if (const auto plain = folder / names.plain; platform::is_present(plain)) {
      log::out(text::fill("[FastAPI] Mode STANDALONE (legacy) detecte: {}",
                          {text::quoted_path(folder)}));
      return LaunchChoice{plain, folder, LaunchMode::standalone_legacy};
    }
  }

  // Single files are tried only when no folder held either name. Here app/<qualified> comes before
  // binaries/<qualified>, and every candidate runs in the app folder itself.
  const std::array single_files = {
      app / names.target_qualified,
      app / "binaries" / names.target_qualified,
      app / names.plain,
      app / "binaries" / names.plain,
  };
  for (const auto& file : single_files) {
    if (platform::is_present(file)) {
      log::out(text::fill("[FastAPI] Mode ONEFILE detecte: {}", {text::quoted_path(file)}));
      return LaunchChoice{file, app, LaunchMode::onefile};
    }
  }

  // The same text is logged with the error prefix and returned, and start_fastapi_server passes it
  // on as its own error.
  const std::string not_found = text::fill("Backend introuvable (ni standalone ni onefile) dans {}",
                                           {text::quoted_path(app)});
  log::err("[ERREUR] " + not_found);
  return std::unexpected(not_found);
}

}  // namespace corvane

/*
 * Checks the installed analysis-server executable against the SHA-256 digest recorded in a JSON
 * manifest. verify_backend_integrity finds the executable, takes the first manifest found in the
 * app directory or its resources folder, and has read_manifest_digest extract the expected digest.
 * It then hashes the file and compares the two strings exactly. A missing executable is only
 * logged and counts as success; every other failure comes back as a message string.
 */
#include "backend/integrity.hpp"

#include <array>

#include "backend/location.hpp"
#include "platform/files.hpp"
#include "platform/json_text.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace fs = std::filesystem;

// Invalid UTF-8 and a leading byte-order mark are both refused before parsing, the latter with a
// parse-error style message. Only an object with a string sha256 member yields a digest, and other
// members are ignored; any other shape gets the same absent-field error.
std::expected<std::string, std::string> read_manifest_digest(std::string_view content) {
  if (!text::is_valid_utf8(content))
    return std::unexpected(
        std::string("[Integrity] Lecture manifest : stream did not contain valid UTF-8"));
  if (text::starts_with_utf8_bom(content))
    return std::unexpected(
        std::string("[Integrity] Manifest JSON invalide : expected value at line 1 column 1"));
  const auto document = json_text::parse(content);
  if (!document) return std::unexpected("[Integrity] Manifest JSON invalide : " + document.error());
  if (document->is_object()) {
    const auto member = document->find("sha256");
    if (member != document->end() && member->is_string()) return member->get<std::string>();
  }
  return std::unexpected(std::string("[Integrity] Champ sha256 absent"));
}

std::expected<void, std::string> verify_backend_integrity(const BackendSettings& settings) {
  // When no executable is found the check is skipped and success returned, leaving the missing
  // file to the server start-up.
  const auto executable = find_server_to_verify(settings.app_dir(), settings.names);
  if (!executable) {
    log::err("[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server");
    return {};
  }

  const fs::path app = settings.app_dir();
  // The app root is searched before resources; find_if takes the first one present.
  const std::array manifests = {app / "backend.manifest.json",
                                app / "resources" / "backend.manifest.json"};
  const auto manifest = std::find_if(manifests.begin(), manifests.end(), platform::is_present);
  if (manifest == manifests.end()) {
    return std::unexpected(text::fill(
        "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    {}\n    {}\n  "
        "Réinstallez Corvane.",
        {platform::path_text(manifests[0]), platform::path_text(manifests[1])}));
  }

  const auto content = platform::read_file(*manifest);
  if (!content) return std::unexpected("[Integrity] Lecture manifest : " + content.error());
  const auto expected_digest = read_manifest_digest(*content);
  if (!expected_digest) return std::unexpected(expected_digest.error());

  const auto digest = platform::sha256_file(*executable);
  if (!digest) {
    // The message names whether opening or reading the executable failed.
    const char* stage = digest.error().stage == platform::HashFailure::open
                            ? "[Integrity] Ouverture binaire : "
                            : "[Integrity] Lecture binaire : ";
    return std::unexpected(stage + digest.error().message);
  }
  // The comparison is exact, so any difference in letter case or stray whitespace in the manifest
  // counts as a mismatch.
  if (*digest != *expected_digest) {
    return std::unexpected(text::fill(
        "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : {}\n  Calculé : {}",
        {*expected_digest, *digest}));
  }
  // Only the first 16 characters of the digest are logged.
  log::out("[Integrity] Backend vérifié : " + digest->substr(0, 16));
  return {};
}

}  // namespace corvane

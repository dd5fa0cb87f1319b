#pragma once
#include <expected>
#include <string>

#include "backend/settings.hpp"

namespace corvane {

// Hashes the server executable found by the verification search and compares the digest with
// backend.manifest.json. Success when it matches or when there is no executable to check (the
// launch then reports the missing server). The error text goes verbatim to the splash page.
std::expected<void, std::string> verify_backend_integrity(const BackendSettings& settings = {});

// The expected digest from the manifest's bytes, or the error text naming what is wrong.
std::expected<std::string, std::string> read_manifest_digest(std::string_view content);

}  // namespace corvane

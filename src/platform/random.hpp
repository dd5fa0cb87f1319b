#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace corvane::platform {

// Fills `out` from OpenSSL's CSPRNG, seeded from the operating system's random source.
std::expected<void, std::string> secure_random_bytes(std::span<unsigned char> out);

}  // namespace corvane::platform

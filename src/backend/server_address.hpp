#pragma once
// Where the analysis server lives, written once: its page's origin (what window main shows and
// the only remote origin the bridge admits) and the address of its local administration API.
#include <string_view>

namespace corvane::server_address {

inline constexpr int port = 8001;
// The origin of the server's web interface, as window main loads it.
inline constexpr std::string_view page_origin = "http://localhost:8001";
// The server's own listening address, for the token-carrying administration requests.
inline constexpr std::string_view api_origin = "http://127.0.0.1:8001";

}  // namespace corvane::server_address

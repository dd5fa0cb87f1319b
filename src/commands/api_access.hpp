#pragma once
// The server's token-protected local endpoints for outside clients' API access.
#include <expected>
#include <string>
#include <string_view>

#include "commands/command_handler.hpp"

namespace corvane {

std::expected<Json, std::string> get_pending_authorizations(const CommandContext& context);
std::expected<Json, std::string> resolve_authorization(const CommandContext& context,
                                                       const std::string& client_id,
                                                       bool authorized, bool remember);
std::expected<Json, std::string> get_api_access_config(const CommandContext& context);
std::expected<Json, std::string> set_api_access_mode(const CommandContext& context,
                                                     const std::string& mode);
std::expected<Json, std::string> revoke_api_client(const CommandContext& context,
                                                   const std::string& client_id);

// Every byte but ASCII letters, digits, '-' and '_' as %XX, so the id stays one path segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace corvane

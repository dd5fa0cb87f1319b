#pragma once
// The server's token-protected local endpoints for outside clients' API access.
#include <expected>
#include <string>
#include <string_view>

#include "commands/command_handler.hpp"
#include "platform/http.hpp"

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

// The JSON of a complete answer to a request for `request_url`, or the error text for a failed
// status or a body that is not JSON.
std::expected<Json, std::string> read_server_answer(const platform::HttpResponse& response,
                                                    const std::string& request_url);
// The answer's boolean member `name`; false when the answer has none.
Json boolean_member(const Json& answer, const char* name);

// Every byte but ASCII letters, digits, '-' and '_' as %XX, so the id stays one path segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace corvane

#pragma once
// The native services a page may use besides the commands: the file system (every path, the
// page chooses it) here; dialogs, the opener and window queries in the desktop shell. Which
// operations exist, and which are refused, is fixed here once for every backend.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Json = nlohmann::ordered_json;

enum class ServiceArea { file_system, dialog, opener, window_query, refused };

// The area of an operation such as "fs.readFile"; nothing when the shell has no such operation.
std::optional<ServiceArea> service_area(std::string_view operation);

// "window.setTitle is not enabled": the answer to every refused operation.
std::string not_enabled_text(std::string_view operation);
// The answer to an operation the shell does not know.
std::string unknown_operation_text(std::string_view operation);

// File-system operations. Binary content crosses the bridge as base64. Failures carry the
// operating system's message.
std::expected<Json, std::string> run_file_service(std::string_view operation,
                                                  const Json& arguments);

std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace corvane

// The analysis server's answer to an API-access command: two bytes of status, one of redirect
// count, then the body. Any answer gives JSON or one error text, and the boolean reading of it
// is true exactly when the answer says `"success": true`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/api_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  corvane::platform::HttpResponse response;
  response.status = (data[0] << 8 | data[1]) % 600;
  response.redirects = data[2] % 6;
  response.final_url = "http://127.0.0.1:8001/api/local/api-access-config";
  response.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  const auto answer = corvane::read_server_answer(response, response.final_url);
  if (!answer) {
    if (answer.error().empty()) std::abort();
    return 0;
  }
  const bool says_success = answer->is_object() && answer->contains("success") &&
                            (*answer)["success"].is_boolean() && (*answer)["success"].get<bool>();
  if (corvane::boolean_member(*answer, "success") != corvane::Json(says_success)) std::abort();
  if (answer->dump(-1, ' ', false, corvane::Json::error_handler_t::replace).empty()) std::abort();
  return 0;
}

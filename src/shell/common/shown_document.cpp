/*
 * Keeps, for one window, the committed address, whether a server page in the main window was
 * verified, and a one-time expected load of the shell's own page. commit resets verification for
 * every new document, and admitted and verified_sender both read that flag.
 */
#include "shell/common/shown_document.hpp"

#include "backend/server_address.hpp"
#include "backend/startup.hpp"
#include "platform/origin.hpp"
#include "platform/text.hpp"
#include "shell/common/admission.hpp"
#include "shell/common/application.hpp"
#include "shell/common/bridge_protocol.hpp"

namespace corvane::shell {

std::expected<void, std::string> ShownDocument::commit(std::string_view label, std::string uri,
                                                       const std::function<bool()>& port_is_ours) {
  uri_ = std::move(uri);
  server_verified_ = false;
  // Only the main window showing the server's page origin asks `port_is_ours`. Any other document
  // commits unverified and without error.
  if (label != main_label || origin_of(uri_).text() != server_address::page_origin) return {};
  server_verified_ = port_is_ours();
  if (server_verified_) return {};
  return std::unexpected(text::fill(port_taken_text, {std::to_string(server_address::port)}));
}

std::string ShownDocument::origin() const {
  return origin_of(uri_).text();
}

bool ShownDocument::admitted(std::string_view label) const {
  // The shown document is judged as a top-frame message through the bridge, so only its address
  // and the verification decide.
  return sender_admitted({label, uri_, true, true, server_verified_});
}

bool ShownDocument::verified_sender(std::string_view document_url) const {
  // Only the origins are compared, so any path on the verified origin passes.
  return server_verified_ && origin_of(document_url) == origin_of(uri_);
}

const std::string& ShownDocument::start_shell_load(std::string_view page) {
  shell_load_ = std::string(embedded_origin) + "/" + std::string(page);
  return shell_load_;
}

bool ShownDocument::take_shell_load(std::string_view target) {
  // An empty pending load never matches, and clearing it makes a second check of the same target
  // false.
  if (shell_load_.empty() || target != shell_load_) return false;
  shell_load_.clear();
  return true;
}

}  // namespace corvane::shell

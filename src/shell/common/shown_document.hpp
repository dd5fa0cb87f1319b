#pragma once
// What a window knows of the document it shows, the same for every backend: the address it
// committed, whether a page under the server's name is the server's, and the shell's own page
// load under way. The bridge's admission and the delivery of events read it from here.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::shell {

class ShownDocument {
 public:
  // A new document replaced the last one in window `label`. A page of main under the server's
  // name is the server's only while the port is ours (`port_is_ours` is asked then): a program
  // of someone else listening beside it (on ::1, say) would receive what is meant for the
  // server. The error says so, and the caller shows the shell's own page instead.
  std::expected<void, std::string> commit(std::string_view label, std::string uri,
                                          const std::function<bool()>& port_is_ours);

  // The origin of the document now shown, as events are addressed.
  std::string origin() const;
  // Whether the page now shown in window `label` may use the bridge.
  bool admitted(std::string_view label) const;
  // Whether the document at `document_url`, a message's sender, is the server's page verified
  // at its arrival. The sender's own address decides, not the window's: a page that has started
  // to navigate to an admitted address is still the page it was.
  bool verified_sender(std::string_view document_url) const;

  // The address of the shell's own `page`, to load now; its policy check recognises it once.
  const std::string& start_shell_load(std::string_view page);
  // Whether `target` is the shell's own load under way; true once only.
  bool take_shell_load(std::string_view target);

 private:
  std::string uri_;
  bool server_verified_ = false;  // for a server page: the port was ours when it arrived
  std::string shell_load_;
};

}  // namespace corvane::shell

#pragma once
// The bridge between a page and the shell, the same for every web view: the messages the
// page's script sends, the answers it receives (matched by request id, so that a transport
// without replies works too), the delivery of events, and who may speak at all.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/origin.hpp"
#include "shell/common/dialogs.hpp"
#include "shell/common/window_queries.hpp"

namespace corvane::shell {

using Json = nlohmann::ordered_json;

enum class RequestKind { invoke, service, emit, unknown };

// {"id":…,"kind":"invoke","command":…,"args":{…}}
// {"id":…,"kind":"service","name":"fs.readFile","args":{…}}
// {"id":…,"kind":"emit","name":…,"payload":…}
struct BridgeMessage {
  Json id;  // echoed in the answer; null when the page sent none
  RequestKind kind = RequestKind::invoke;
  std::string name;  // the command, service operation or event
  Json arguments = Json::object();
  Json payload;
};

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}.
Json answer_json(const Json& id, std::expected<Json, std::string> result);
// The answer as text; text that is not UTF-8 is replaced rather than failing the answer.
std::string answer_text(const Json& answer);

// The script that hands an event to the listeners of one page, if that page is still the
// document of `document_origin` the shell judged admitted (not one that has replaced it).
std::string event_delivery_script(std::string_view document_origin, std::string_view event,
                                  const Json& payload, std::string_view from_label);

// Who sent a message, as the backend knows it (never as the message claims).
struct Sender {
  std::string_view window_label;
  std::string_view document_url;  // the address of the document that sent it
  bool top_frame = true;
  // The message came through the shell's own bridge script (it carried the window's secret,
  // or the web view vouches for the channel).
  bool through_bridge = false;
  // For a page of the server's origin: the program on the server's port was the server this
  // run started when the page arrived.
  bool server_verified = false;
};

using Reply = std::function<void(std::expected<Json, std::string>)>;

// What a backend provides to the bridge. Every call comes on the main thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual std::expected<Json, std::string> command(std::string_view name,
                                                   const Json& arguments) = 0;
  // Delivers an event to every admitted page of every window.
  virtual void emit_everywhere(const std::string& event, const Json& payload) = 0;
  // Dialogs answer once the user has; `reply` is called exactly once.
  virtual void file_dialog(const FileDialogRequest& request, Reply reply) = 0;
  virtual void message_dialog(const MessageDialogRequest& request, Reply reply) = 0;
  virtual std::expected<void, std::string> open_with_system(const std::string& target) = 0;
  virtual WindowFacts window_facts() = 0;
};

// Whether the sender may use the bridge: through the bridge, admitted by origin, and for the
// server's origin only when the server was verified.
bool sender_admitted(const Sender& sender);

// Judges and runs one message of a page. `respond` receives the answer text, at once or (for
// dialogs) later. A message that did not come through the bridge, from a page that may not
// use it, or from a server page whose server was not ours, is refused; nothing a page sends
// makes this throw.
void handle_bridge_message(std::string_view text, const Sender& sender, BridgeHost& host,
                           std::function<void(std::string)> respond);

}  // namespace corvane::shell

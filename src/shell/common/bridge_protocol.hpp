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

#include "shell/common/dialogs.hpp"
#include "platform/origin.hpp"
#include "shell/common/window_queries.hpp"

namespace corvane::shell {

using Json = nlohmann::ordered_json;

enum class RequestKind { invoke, service, emit, unknown };

// {"key":…,"id":…,"kind":"invoke","command":…,"args":{…}}
// {"key":…,"id":…,"kind":"service","name":"fs.readFile","args":{…}}
// {"key":…,"id":…,"kind":"emit","name":…,"payload":…}
struct BridgeMessage {
  std::string key;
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

// The script that hands an event to the listeners of one page.
std::string event_delivery_script(std::string_view event, const Json& payload,
                                  std::string_view from_label);

// Who sent a message: the window, the address of the document that sent it, and whether it is
// the window's top frame.
struct Sender {
  std::string_view window_label;
  std::string_view document_url;
  bool top_frame = true;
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

// Judges and runs one message of a page. `respond` receives the answer text, at once or (for
// dialogs) later. A message without the window's secret, or from a page that may not use the
// bridge, is refused; nothing a page sends makes this throw.
void handle_bridge_message(std::string_view text, std::string_view window_key, const Sender& sender,
                           BridgeHost& host, std::function<void(std::string)> respond);

}  // namespace corvane::shell

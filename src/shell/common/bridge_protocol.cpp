/*
 * Turns one text message from a page into a text answer sent through `respond`. It parses the
 * message, checks the sender, and then routes by kind: to the host's command, to a service area,
 * or to a broadcast. Answers hold the request's id, `ok`, and a value or an error, and this
 * includes parse failures (with a null id), refusals and caught exceptions. The two dialog
 * services hand `reply` to the host, which answers them; every other path replies before
 * returning.
 */
#include "shell/common/bridge_protocol.hpp"

#include <exception>

#include "backend/server_address.hpp"
#include "commands/opener.hpp"
#include "commands/page_services.hpp"
#include "platform/json_text.hpp"
#include "shell/common/admission.hpp"

namespace corvane::shell {
namespace {

std::string dump(const Json& value) {
  // With the replace handler, strings holding invalid UTF-8 are written with U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string text_field(const Json& message, const char* key) {
  const auto found = message.find(key);
  // A missing or non-string field gives an empty string, which then matches no kind and names no
  // operation.
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void run_service(const BridgeMessage& message, BridgeHost& host, const Reply& reply) {
  const auto area = service_area(message.name);
  if (!area) return reply(std::unexpected(unknown_operation_text(message.name)));
  switch (*area) {
    case ServiceArea::refused:
      return reply(std::unexpected(not_enabled_text(message.name)));
    case ServiceArea::file_system:
      return reply(run_file_service(message.name, message.arguments));
    case ServiceArea::window_query:
      return reply(answer_window_query(message.name, host.window_facts()));
    case ServiceArea::opener: {
      // A missing `args` or `target` becomes an empty string and meets is_openable_target; a
      // non-string target is a type error.
      const auto target = message.arguments.is_object() && message.arguments.contains("target")
                              ? message.arguments["target"]
                              : Json("");
      if (!target.is_string())
        return reply(std::unexpected(json_text::invalid_type(target, "a string")));
      const auto text = target.get<std::string>();
      if (!is_openable_target(text))
        return reply(std::unexpected("opening " + text + " is not allowed"));
      if (auto opened = host.open_with_system(text); !opened)
        return reply(std::unexpected(opened.error()));
      return reply(Json(nullptr));
    }
    case ServiceArea::dialog:
      if (message.name == "dialog.open" || message.name == "dialog.save") {
        auto request = decode_file_dialog(message.name, message.arguments);
        if (!request) return reply(std::unexpected(request.error()));
        // The host answers through `reply` itself, so nothing is replied here.
        return host.file_dialog(*request, reply);
      }
      auto request = decode_message_dialog(message.name, message.arguments);
      if (!request) return reply(std::unexpected(request.error()));
      return host.message_dialog(*request, reply);
  }
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  auto parsed = json_text::parse(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("malformed message"));
  const Json& json = *parsed;
  BridgeMessage message;
  // The id is copied as any JSON value and echoed unchanged; when absent it keeps its default.
  if (const auto id = json.find("id"); id != json.end()) message.id = *id;
  const std::string kind = text_field(json, "kind");
  if (kind == "invoke") {
    message.kind = RequestKind::invoke;
    message.name = text_field(json, "command");
  } else if (kind == "service" || kind == "emit") {
    message.kind = kind == "emit" ? RequestKind::emit : RequestKind::service;
    message.name = text_field(json, "name");
  } else {
    message.kind = RequestKind::unknown;
  }
  // `args` and `payload` are taken as any JSON; each handler checks their shape.
  if (const auto args = json.find("args"); args != json.end()) message.arguments = *args;
  if (const auto payload = json.find("payload"); payload != json.end()) message.payload = *payload;
  return message;
}

Json answer_json(const Json& id, std::expected<Json, std::string> result) {
  Json answer{{"id", id}, {"ok", result.has_value()}};
  // Moved, not copied: a file read as an array of numbers is millions of values.
  if (result)
    answer["value"] = std::move(*result);
  else
    answer["error"] = std::move(result.error());
  return answer;
}

std::string answer_text(const Json& answer) {
  return dump(answer);
}

std::string event_delivery_script(std::string_view document_origin, std::string_view event,
                                  const Json& payload, std::string_view from_label) {
  // Each part goes through dump, so strings are JSON-quoted and cannot break out of the call. The
  // guard makes the script do nothing on a page without the delivery function.
  return "window.__corvane_deliver && window.__corvane_deliver(" + dump(Json(document_origin)) +
         ", " + dump(Json(event)) + ", " + dump(payload) + ", " + dump(Json(from_label)) + ")";
}

bool sender_admitted(const Sender& sender) {
  const Origin origin = origin_of(sender.document_url);
  if (!sender.through_bridge || !is_admitted(sender.window_label, origin, sender.top_frame))
    return false;
  // A page of the server's page origin also needs server_verified; embedded pages do not.
  return sender.server_verified || origin.text() != server_address::page_origin;
}

void handle_bridge_message(std::string_view text, const Sender& sender, BridgeHost& host,
                           std::function<void(std::string)> respond) {
  auto message = parse_bridge_message(text);
  // A message that does not parse has no id to echo, so it is answered with a null id.
  if (!message) return respond(answer_text(answer_json(nullptr, std::unexpected(message.error()))));
  // The id is echoed in every answer, refusals included, so that the page's pending call ends.
  const auto reply = [id = message->id, respond](std::expected<Json, std::string> result) {
    const Json answer = answer_json(id, std::move(result));
    // Sent before the answer is freed: freeing millions of values takes as long as sending them.
    respond(answer_text(answer));
  };
  // Admission is checked after parsing, so the refusal still carries the request's id.
  if (!sender_admitted(sender))
    return reply(
        std::unexpected(no_access_text(origin_of(sender.document_url), sender.window_label)));
  // Exceptions from the host or the services become error answers with the same id.
  try {
    switch (message->kind) {
      case RequestKind::invoke:
        return reply(host.command(message->name, message->arguments));
      case RequestKind::service:
        return run_service(*message, host, reply);
      case RequestKind::emit:
        host.emit_everywhere(message->name, message->payload);
        return reply(Json(nullptr));
      case RequestKind::unknown:
        return reply(std::unexpected(std::string("unknown message kind")));
    }
  } catch (const std::exception& error) {
    return reply(std::unexpected(std::string("internal error: ") + error.what()));
  }
}

}  // namespace corvane::shell

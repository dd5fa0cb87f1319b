/*
 * Runs a named command from the page through a fixed table. Each row names the command, lists its
 * required arguments with their JSON types, and points at a function taking the decoded arguments
 * and the shared CommandContext. find_command matches the name, and decode_arguments checks every
 * key and type before any handler runs, so handlers read values by index without further checks.
 * The relaunch and exit helpers stop the server before the process ends.
 */
#include "commands/command_handler.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "backend/shutdown.hpp"
#include "commands/api_access.hpp"
#include "commands/text_files.hpp"
#include "platform/json_text.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace corvane {
namespace {

enum class ArgType { string, boolean };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Arguments after decoding, in the order of the command's row.
class Args {
 public:
  explicit Args(std::vector<Json> values) : values_(std::move(values)) {}
  // Indices follow the row's argument order, and decode_arguments has already checked each value's
  // type, so these gets match the stored JSON types.
  std::string text(size_t i) const { return values_[i].get<std::string>(); }
  bool flag(size_t i) const { return values_[i].get<bool>(); }

 private:
  std::vector<Json> values_;
};

using Result = std::expected<Json, std::string>;
using Body = Result (*)(const Args&, CommandContext&);

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> arguments;
  Body body;
};

// Turns a success that carries no value into JSON null, so every handler shares the Result type.
Result to_null(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

Result run_read_text_file(const Args& args, CommandContext&) {
  auto content = read_text_file(args.text(0));
  if (!content) return std::unexpected(content.error());
  return Json(std::move(*content));
}

Result run_write_text_file(const Args& args, CommandContext&) {
  return to_null(write_text_file(args.text(0), args.text(1)));
}

// Loads the whole config, changes only the language and saves it back, so the other settings keep
// their values. A failed save returns its error instead of the language.
Result run_set_app_language(const Args& args, CommandContext& context) {
  const std::string language = args.text(0);
  log::out(text::fill("[Command] set_app_language: {}", {language}));
  AppConfig config = load_config(context.config_places);
  config.language = language;
  if (auto saved = save_config(config, context.config_places); !saved)
    return std::unexpected(saved.error());
  return Json(language);
}

Result run_get_app_language(const Args&, CommandContext& context) {
  return Json(load_config(context.config_places).language);
}

Result run_relaunch_app(const Args&, CommandContext& context) {
  log::out("[Command] relaunch_app");
  // The new instance must find port 8001 free and its own server answering its own token, so
  // this run's server is stopped first.
  stop_backend(context.backend.get(), context.backend_settings);
  // A new instance that cannot start leaves this one running, so the user keeps a window and
  // the page learns why.
  if (context.start_new_instance) {
    if (auto started = context.start_new_instance(); !started)
      return std::unexpected(started.error());
  }
  // Flushed before exit_process, which may end the process without returning or running handlers.
  log::flush();
  if (context.exit_process) context.exit_process(0);
  return Json(nullptr);
}

Result run_get_security_token(const Args&, CommandContext& context) {
  return Json(context.security_token);
}

Result run_get_pending_authorizations(const Args&, CommandContext& context) {
  return get_pending_authorizations(context);
}

Result run_resolve_authorization(const Args& args, CommandContext& context) {
  return resolve_authorization(context, args.text(0), args.flag(1), args.flag(2));
}

Result run_get_api_access_config(const Args&, CommandContext& context) {
  return get_api_access_config(context);
}

Result run_set_api_access_mode(const Args& args, CommandContext& context) {
  return set_api_access_mode(context, args.text(0));
}

Result run_revoke_api_client(const Args& args, CommandContext& context) {
  return revoke_api_client(context, args.text(0));
}

// Keys use the page's camelCase names, and their order sets the index each handler reads. For
// example, resolve_args gives text(0) for clientId, flag(1) for authorized and flag(2) for
// remember.
constexpr ArgSpec path_arg[] = {{"path", ArgType::string}};
constexpr ArgSpec path_content_args[] = {{"path", ArgType::string}, {"content", ArgType::string}};
constexpr ArgSpec language_arg[] = {{"language", ArgType::string}};
constexpr ArgSpec resolve_args[] = {{"clientId", ArgType::string},
                                    {"authorized", ArgType::boolean},
                                    {"remember", ArgType::boolean}};
constexpr ArgSpec mode_arg[] = {{"mode", ArgType::string}};
constexpr ArgSpec client_arg[] = {{"clientId", ArgType::string}};

// For rows without arguments, decode_arguments never enters its loop and accepts any arguments
// value, even one that is not an object.
constexpr std::span<const ArgSpec> none{};

// Matched in this order; argument keys are decoded in the order given.
const CommandRow command_rows[] = {
    {"read_text_file", path_arg, &run_read_text_file},
    {"write_text_file", path_content_args, &run_write_text_file},
    {"set_app_language", language_arg, &run_set_app_language},
    {"get_app_language", none, &run_get_app_language},
    {"relaunch_app", none, &run_relaunch_app},
    {"get_security_token", none, &run_get_security_token},
    {"get_pending_authorizations", none, &run_get_pending_authorizations},
    {"resolve_authorization", resolve_args, &run_resolve_authorization},
    {"get_api_access_config", none, &run_get_api_access_config},
    {"set_api_access_mode", mode_arg, &run_set_api_access_mode},
    {"revoke_api_client", client_arg, &run_revoke_api_client},
};

// Stops at the first problem. The missing-key text covers arguments that are not an object or lack
// the key, and the invalid-type text covers a value of the wrong type. Extra keys are ignored.
std::expected<Args, std::string> decode_arguments(const CommandRow& row, const Json& arguments) {
  std::vector<Json> values;
  for (const ArgSpec& spec : row.arguments) {
    const auto missing = text::fill("command {} missing required key {}", {row.name, spec.key});
    if (!arguments.is_object()) return std::unexpected(missing);
    const auto found = arguments.find(std::string(spec.key));
    if (found == arguments.end()) return std::unexpected(missing);
    const bool fits = spec.type == ArgType::string ? found->is_string() : found->is_boolean();
    if (!fits)
      return std::unexpected(
          json_text::invalid_type(*found, spec.type == ArgType::string ? "a string" : "a boolean"));
    values.push_back(*found);
  }
  return Args(std::move(values));
}

// Holds a reference into command_rows, which has static storage, so the reference stays valid
// after find_command returns.
struct DecodedCommand {
  const CommandRow& row;
  Args args;
};

// Compares the name exactly against each row in table order. The first match decides, so a known
// name with bad arguments fails at once.
std::expected<DecodedCommand, std::string> find_command(std::string_view name,
                                                        const Json& arguments) {
  for (const CommandRow& row : command_rows) {
    if (row.name != name) continue;
    auto args = decode_arguments(row, arguments);
    if (!args) return std::unexpected(args.error());
    return DecodedCommand{row, std::move(*args)};
  }
  return std::unexpected(text::fill("command {} not found", {name}));
}

}  // namespace

// Arguments are fully decoded before the body runs, so a failed decode never touches the config,
// files or server.
std::expected<Json, std::string> handle_command(std::string_view name, const Json& arguments,
                                                CommandContext& context) {
  auto command = find_command(name, arguments);
  if (!command) return std::unexpected(command.error());
  return command->row.body(command->args, context);
}

// Performs the same lookup and decoding as handle_command without running the body, so a command
// can be checked alone.
std::expected<void, std::string> decode_command(std::string_view name, const Json& arguments) {
  auto command = find_command(name, arguments);
  if (!command) return std::unexpected(command.error());
  return {};
}

// Starts the same executable with the current arguments, without a process group of its own. It
// does not wait for the child, and the returned handle is not kept.
std::expected<void, std::string> start_new_instance_of_this_program() {
  const auto exe = platform::executable_path();
  if (!exe) return std::unexpected(std::string("the running executable cannot be found"));
  platform::SpawnRequest request;
  request.program = *exe;
  request.arguments = platform::current_arguments();
  request.own_process_group = false;
  auto child = platform::spawn(request);
  if (!child) return std::unexpected(child.error());
  return {};
}

void exit_process_now(int status) {
  log::flush();
  // Straight out, like the platform's own exit: no window closes and no handler runs.
  std::_Exit(status);
}

// Follows the same stop-then-exit order as relaunch_app without starting a new instance. The log
// is flushed after the stop, so its lines are written before exit_process runs.
void stop_server_and_exit(CommandContext& context) {
  stop_backend(context.backend.get(), context.backend_settings);
  log::flush();
  if (context.exit_process) context.exit_process(0);
}

}  // namespace corvane

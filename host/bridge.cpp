#include "host/bridge.hpp"

#include <exception>

#include "host/runtime.hpp"

namespace perlune::host::bridge {

using nlohmann::json;

Result<Request> parse_request(std::string_view text, std::string_view token) {
  // Values nested deeper than the limit are dropped while parsing, so no
  // deep tree is ever built (copying one recurses once per level). The call
  // is still answered, with an argument error naming where it happened.
  std::optional<std::string> too_deep;
  std::string message_key;
  std::string args_key;
  bool args_is_object = false;
  auto limit = [&](int depth, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if (event == E::key && depth == 1) message_key = parsed.get<std::string>();
    if (event == E::key && depth == 2 && args_is_object) args_key = parsed.get<std::string>();
    if (event != E::object_start && event != E::array_start) return true;
    if (depth == 1) {
      args_is_object = message_key == "args" && event == E::object_start;
      args_key.clear();
    }
    if (depth < static_cast<int>(kMaxNesting)) return true;
    if (!too_deep) too_deep = (message_key == "args" && args_is_object) ? args_key : message_key;
    return false;
  };
  json j = json::parse(text, limit, false);
  if (j.is_discarded() || !j.is_object()) return fail("message is not a JSON object");
  auto t = j.find("token");
  if (token.empty() || t == j.end() || !t->is_string() || t->get<std::string>() != token)
    return fail("message does not come from the bridge");
  Request r;
  auto id = j.find("id");
  if (id == j.end() || !id->is_number_unsigned()) return fail("message has no call id");
  r.id = id->get<std::uint64_t>();
  auto kind = j.find("kind");
  if (kind == j.end() || !kind->is_string()) return fail("message has no kind");
  if (*kind == "invoke") {
    r.kind = Request::Kind::Invoke;
  } else if (*kind == "host") {
    r.kind = Request::Kind::Host;
  } else {
    return fail("message has an unknown kind");
  }
  auto name = j.find("name");
  if (name == j.end() || !name->is_string()) return fail("message has no name");
  r.name = name->get<std::string>();
  auto args = j.find("args");
  // A missing or null argument object is an empty one; anything else that
  // is not an object is kept so the argument check can name it.
  r.args = (args == j.end() || args->is_null()) ? json::object() : std::move(*args);
  r.too_deep = std::move(too_deep);
  return r;
}

std::string encode_reply(std::uint64_t id, const Result<json>& result) {
  json j = {{"id", id}, {"ok", result.ok()}};
  if (result.ok()) {
    j["value"] = result.value();
  } else {
    j["error"] = result.error();
  }
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string not_found_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string invalid_args_error(std::string_view arg, std::string_view command,
                               std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string not_allowed_error(std::string_view facility, std::string_view window_label) {
  return std::string(facility) + " is not allowed in window `" + std::string(window_label) + "`";
}

namespace {

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Number:
      return "a number";
    case ArgType::Object:
      return "an object";
    case ArgType::Array:
      return "an array";
  }
  return "a value";
}

const char* json_type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

bool has_type(const json& v, ArgType t) {
  switch (t) {
    case ArgType::String:
      return v.is_string();
    case ArgType::Boolean:
      return v.is_boolean();
    case ArgType::Number:
      return v.is_number();
    case ArgType::Object:
      return v.is_object();
    case ArgType::Array:
      return v.is_array();
  }
  return false;
}

}  // namespace

Result<void> check_args(const Command& command, const json& args) {
  for (const CommandArgument& declared : command.args) {
    if (!args.is_object()) {
      return fail(invalid_args_error(
          declared.name, command.name,
          std::string("expected an argument object, got ") + json_type_name(args)));
    }
    auto it = args.find(declared.name);
    if (it == args.end())
      return fail(
          invalid_args_error(declared.name, command.name, "missing required key " + declared.name));
    if (!has_type(*it, declared.type)) {
      return fail(invalid_args_error(
          declared.name, command.name,
          std::string("expected ") + type_name(declared.type) + ", got " + json_type_name(*it)));
    }
  }
  return {};
}

Result<json> run_guarded(const Command& command, const CommandCall& call) {
  try {
    if (!command.run) return fail("command " + command.name + " has no body");
    return command.run(call);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("command " + command.name + " failed");
  }
}

Dispatcher::Dispatcher(CommandTable commands, std::vector<Facility> facilities, GrantCheck grants,
                       CommandGrantCheck command_grants)
    : commands_(std::move(commands)),
      facilities_(std::move(facilities)),
      grants_(std::move(grants)),
      command_grants_(std::move(command_grants)) {}

void Dispatcher::dispatch(const App& app, const std::string& window_label, Request request,
                          Reply reply) const {
  const Command* command = nullptr;
  if (request.kind == Request::Kind::Invoke) {
    // The first entry of a name wins, as with shared states.
    for (const Command& c : commands_) {
      if (c.name != request.name) continue;
      if (!(command_grants_ && command_grants_(window_label, c.name))) {
        reply(fail(not_allowed_error(request.name, window_label)));
        return;
      }
      command = &c;
      break;
    }
  } else {
    for (const Facility& f : facilities_) {
      if (f.command.name != request.name) continue;
      if (f.grant && !(grants_ && grants_(window_label, *f.grant))) {
        reply(fail(not_allowed_error(request.name, window_label)));
        return;
      }
      command = &f.command;
      break;
    }
  }
  if (command == nullptr) {
    reply(fail(not_found_error(request.name)));
    return;
  }
  if (request.too_deep) {
    reply(fail(
        invalid_args_error(*request.too_deep, command->name,
                           "nested more than " + std::to_string(kMaxNesting) + " levels deep")));
    return;
  }
  if (auto checked = check_args(*command, request.args); !checked) {
    reply(fail(checked.error()));
    return;
  }
  CommandCall call{app, window_label, std::move(request.args)};
  if (!command->async) {
    reply(run_guarded(*command, call));
    return;
  }
  // The command is copied so the worker does not depend on this table.
  post_work(app.io(), [command = *command, call = std::move(call), reply = std::move(reply)] {
    auto result = run_guarded(command, call);
    call.app.platform().run_on_main(
        [reply, result = std::move(result)]() mutable { reply(std::move(result)); });
  });
}

}  // namespace perlune::host::bridge

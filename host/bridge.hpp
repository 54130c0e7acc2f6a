#pragma once
// The native half of the page's command bridge: message format, argument
// checks, grant checks and dispatch onto the main thread or the workers.
// Portable: the platform layer feeds it page messages and sends replies.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "desktop/config/app_config.hpp"
#include "host/app.hpp"
#include "host/command.hpp"

namespace perlune::host::bridge {

// How deeply a page message may nest, the message object itself counting as
// one level (so an argument's value may nest 30 levels).
inline constexpr std::size_t kMaxNesting = 32;

// A page message: {"token", "id", "kind": "invoke" | "host", "name", "args"}.
struct Request {
  enum class Kind { Invoke, Host };
  std::uint64_t id = 0;
  Kind kind = Kind::Invoke;
  std::string name;
  nlohmann::json args;  // always an object
  // Set when the message nests deeper than kMaxNesting: the argument (or
  // message member) where it does. Such a call is answered with an
  // argument error and never runs.
  std::optional<std::string> too_deep;
};

// Fails for anything that is not a well-formed message carrying `token`.
Result<Request> parse_request(std::string_view text, std::string_view token);

// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}.
std::string encode_reply(std::uint64_t id, const Result<nlohmann::json>& result);

std::string not_found_error(std::string_view name);
std::string invalid_args_error(std::string_view arg, std::string_view command,
                               std::string_view reason);
std::string not_allowed_error(std::string_view facility, std::string_view window_label);

// Checks declared arguments; extra members are ignored.
Result<void> check_args(const Command& command, const nlohmann::json& args);

// A host facility: a command the page reaches through the bridge object
// itself, allowed only in windows whose grants cover it (none: every window).
struct Facility {
  Command command;
  std::optional<config::Facility> grant;
};

using GrantCheck = std::function<bool(std::string_view window_label, config::Facility)>;
// May this window call this application command?
using CommandGrantCheck = std::function<bool(std::string_view window_label, std::string_view name)>;
using Reply = std::function<void(Result<nlohmann::json>)>;

class Dispatcher {
 public:
  // Commands and facilities are refused in every window that no grant
  // check covers (an empty check covers none).
  Dispatcher(CommandTable commands, std::vector<Facility> facilities, GrantCheck grants,
             CommandGrantCheck command_grants);

  // Call on the main thread. `reply` runs on the main thread, at once for
  // sync work and refusals, later for async commands.
  void dispatch(const App& app, const std::string& window_label, Request request,
                Reply reply) const;

 private:
  CommandTable commands_;
  std::vector<Facility> facilities_;
  GrantCheck grants_;
  CommandGrantCheck command_grants_;
};

// Runs a command body, turning an escaping exception into an error.
Result<nlohmann::json> run_guarded(const Command& command, const CommandCall& call);

}  // namespace perlune::host::bridge

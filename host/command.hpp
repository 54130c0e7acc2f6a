#pragma once
// Native commands the page calls through the bridge: a name, typed named
// arguments (checked by the bridge before the body runs) and a body that
// answers a JSON value or one error message.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/app.hpp"

namespace perlune::host {

enum class ArgType { String, Boolean, Number, Object, Array };

// One named argument a command declares; the bridge checks it is present and
// of this type.
struct CommandArgument {
  std::string name;  // lower camel case
  ArgType type;
};

struct CommandCall {
  App app;
  std::string window_label;  // the calling window
  nlohmann::json args;       // an object; the declared members are present and typed
};

struct Command {
  std::string name;
  std::vector<CommandArgument> args;
  // Sync commands run on the main thread; async ones on a worker thread of
  // the runtime, where blocking is allowed.
  bool async = false;
  std::function<Result<nlohmann::json>(const CommandCall&)> run;
};

using CommandTable = std::vector<Command>;

}  // namespace perlune::host

#include "shell/commands/commands.hpp"

#include <exception>

#include "desktop/settings/settings.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/updates/updates.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"
#include "services/window_names/window_names.hpp"
#include "shell/commands/save_export.hpp"

namespace perlune::commands {

namespace {

using host::ArgType;
using host::Command;
using host::CommandCall;
using nlohmann::json;

// A settings write, then the restart the watcher needs to see it; a failed
// write requests nothing.
Result<json> write_then_restart(const CommandCall& call, const Result<void>& written) {
  if (!written) return fail(written.error());
  watcher_supervisor::request_restart(call.app);
  return json(nullptr);
}

Result<json> null_or_error(const Result<void>& done) {
  if (!done) return fail(done.error());
  return json(nullptr);
}

// Nothing a page sends may end the process: a body that throws answers the
// exception's text instead.
host::CommandTable guarded(host::CommandTable table) {
  for (auto& command : table) {
    command.run = [run = std::move(command.run)](const CommandCall& call) -> Result<json> {
      try {
        return run(call);
      } catch (const std::exception& e) {
        return fail(e.what());
      } catch (...) {
        return fail("the command failed");
      }
    };
  }
  return table;
}

}  // namespace

host::CommandTable table() {
  host::CommandTable t;
  t.push_back({"get_api_config", {}, false, [](const CommandCall& call) -> Result<json> {
                 const auto config = settings::read_api_config(call.app.paths().app_config_dir());
                 return json{{"base_url", config.base_url}, {"api_key", config.api_key}};
               }});
  t.push_back({"get_monitoring_enabled", {}, false, [](const CommandCall& call) -> Result<json> {
                 return json(settings::read_monitoring_enabled(call.app.paths().app_config_dir()));
               }});
  t.push_back({"set_monitoring_enabled",
               {{"enabled", ArgType::Boolean}},
               false,
               [](const CommandCall& call) -> Result<json> {
                 return write_then_restart(
                     call, settings::write_monitoring_enabled(call.app.paths().app_config_dir(),
                                                              call.args.at("enabled").get<bool>()));
               }});
  t.push_back({"get_watcher_running", {}, false, [](const CommandCall& call) -> Result<json> {
                 return json(watcher_supervisor::is_running(call.app));
               }});
  t.push_back({"set_watcher_refresh_token",
               {{"token", ArgType::String}},
               false,
               [](const CommandCall& call) -> Result<json> {
                 return write_then_restart(call, settings::write_watcher_refresh_token(
                                                     call.app.paths().app_config_dir(),
                                                     call.args.at("token").get<std::string>()));
               }});
  t.push_back(
      {"clear_watcher_refresh_token", {}, false, [](const CommandCall& call) -> Result<json> {
         return write_then_restart(
             call, settings::remove_watcher_refresh_token(call.app.paths().app_config_dir()));
       }});
  // The running watcher learns the choice from the server with its next
  // token; the file is for a watcher that starts before it can ask.
  t.push_back({"set_watcher_exclude_unknown",
               {{"enabled", ArgType::Boolean}},
               false,
               [](const CommandCall& call) -> Result<json> {
                 return null_or_error(settings::write_watcher_exclude_unknown(
                     call.app.paths().app_config_dir(), call.args.at("enabled").get<bool>()));
               }});
  t.push_back({"save_export",
               {{"fileName", ArgType::String}, {"contents", ArgType::String}},
               false,
               [](const CommandCall& call) -> Result<json> {
                 auto saved =
                     save_export(call.app.paths().download_dir(), call.app.paths().document_dir(),
                                 call.args.at("fileName").get<std::string>(),
                                 call.args.at("contents").get<std::string>());
                 if (!saved) return fail(saved.error());
                 return json(saved.value());
               }});
  t.push_back({"stay_awake_supported", {}, false, [](const CommandCall&) -> Result<json> {
                 return json(true);
               }});
  t.push_back({"get_stay_awake_enabled", {}, false, [](const CommandCall& call) -> Result<json> {
                 return json(stay_awake::is_enabled(call.app));
               }});
  t.push_back({"set_stay_awake_enabled",
               {{"enabled", ArgType::Boolean}},
               false,
               [](const CommandCall& call) -> Result<json> {
                 return null_or_error(
                     stay_awake::set_enabled(call.app, call.args.at("enabled").get<bool>()));
               }});
  t.push_back({"window_names_allowed", {}, false, [](const CommandCall& call) -> Result<json> {
                 return json(window_names::allowed(call.app));
               }});
  t.push_back({"ask_for_window_names", {}, true, [](const CommandCall& call) -> Result<json> {
                 return null_or_error(window_names::ask(call.app));
               }});
  t.push_back({"close_window_names_helper", {}, false, [](const CommandCall& call) -> Result<json> {
                 window_names::done(call.app);
                 return json(nullptr);
               }});
  // Never an error: a failed check answers a status without an update.
  t.push_back({"check_for_update", {}, true, [](const CommandCall& call) -> Result<json> {
                 return updates::check_for_update(call.app);
               }});
  t.push_back({"apply_update", {}, true, [](const CommandCall& call) -> Result<json> {
                 return null_or_error(updates::apply_update(call.app));
               }});
  return guarded(std::move(t));
}

}  // namespace perlune::commands

#pragma once
// What the application hands the desktop host to run: its windows, commands,
// hooks and assets. Portable; host/gtk runs it.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/app_config.hpp"
#include "host/app.hpp"
#include "host/command.hpp"
#include "host/single_instance.hpp"

namespace perlune::host {

struct RunEvent {
  enum class Kind { Ready, WindowDestroyed, ExitRequested };
  Kind kind = Kind::Ready;
  std::string window_label;  // WindowDestroyed
  int exit_code = 0;         // ExitRequested
};

struct AssetView {
  std::string_view mime_type;
  // Compiled-in bytes are lent for good; bytes decoded for this one request
  // are owned by `decoded`, and `bytes` points into them.
  std::span<const unsigned char> bytes;
  std::shared_ptr<const std::vector<unsigned char>> decoded;
};

// Everything the platform needs to run the application: its windows, commands,
// hooks and embedded UI.
struct AppDefinition {
  std::vector<std::string> argv;       // the process's own arguments (without the program)
  std::vector<WindowOptions> windows;  // created when the loop is ready
  CommandTable commands;
  // Runs once on the main thread after the windows exist.
  std::function<void(const App&)> setup;
  // Every application event, on the main thread.
  std::function<void(const App&, const RunEvent&)> on_event;
  // A later launch of the program handed over its arguments (main thread).
  std::function<void(const App&, const LaunchMessage&)> on_second_launch;
  // The owner of the single-instance socket, if this copy is the first.
  std::unique_ptr<SingleInstance> single_instance;

  // The embedded UI: answers a request path, or nullopt when none exists.
  std::function<std::optional<AssetView>(std::string_view path)> resolve_asset;
  std::string content_security_policy;
  std::string dev_server_url;  // non-empty: windows load the UI from here
  std::string bundle_id;
  std::string product_name;
  std::string version;
  std::string deep_link_scheme;
  std::function<bool(std::string_view window_label, config::Facility)> grants;
  // Which application commands each window may call.
  std::function<bool(std::string_view window_label, std::string_view command)> command_grants;
  std::function<bool(const std::string& url)> may_open_url;

  bool automation = false;  // accept WebKit's WebDriver automation
};

}  // namespace perlune::host

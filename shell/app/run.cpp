#include "shell/app/run.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include "common/logging.hpp"
#include "desktop/config/app_config.hpp"
#include "desktop/config/embedded_assets.hpp"
#include "desktop/settings/settings.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/host.hpp"
#include "host/single_instance.hpp"
#include "shell/app/configuration.hpp"
#include "shell/app/lifecycle.hpp"
#include "shell/commands/commands.hpp"

namespace perlune::app {

namespace {

void print_usage() {
  std::cout << "Usage: perlune [--version] [--help] [quellmark://…]\n"
               "Perlune, a desktop work coach.\n"
               "Environment: BACKEND_URL (server address), API_KEY, SPDLOG_LEVEL.\n";
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void tell_already_running(const std::string& reason) {
  const std::string product(config::kProductName);
  std::cerr << "perlune: " << product << " is already running but did not take this launch ("
            << reason << "); not starting a second copy\n";
  host::gtk::show_notice(product + " is already running", product + " is already running",
                         "This launch was not passed to it: " + reason +
                             ". Switch to its window, or close it and " + "start " + product +
                             " again.");
}

void tell_cannot_check(const std::string& reason) {
  const std::string product(config::kProductName);
  std::cerr << "perlune: cannot tell whether " << product << " is already running (" << reason
            << "); not starting\n";
  host::gtk::show_notice(product + " did not start", product + " did not start",
                         "It cannot tell whether it is already running: " + reason + ". Start " +
                             product + " again once that is put right.");
}

}  // namespace

int run(int argc, char** argv, std::string_view version) {
  std::vector<std::string> args;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::cout << config::kProductName << ' ' << version << '\n';
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    // WebDriver starts the program with this flag to drive it in tests.
    if (arg == "--automation") {
      automation = true;
      continue;
    }
    args.emplace_back(arg);
  }

  logging::init();
  auto log = logging::get("perlune::shell::app");

  // A copy that already runs takes over; this one ends without a window.
  // When it runs but does not take the launch, this one still does not run:
  // two copies would share the settings, the watcher and the power hold.
  host::AppDefinition definition;
  auto dir = host::single_instance_dir();
  if (dir) {
    std::vector<std::string> full_argv(argv, argv + argc);
    auto acquired =
        host::SingleInstance::acquire(*dir, config::kBundleId, {full_argv, current_dir()});
    if (acquired) {
      switch (acquired->outcome) {
        case host::Acquired::Outcome::HandedOver:
          return 0;
        case host::Acquired::Outcome::NotAnswered:
          tell_already_running(acquired->reason);
          return 1;
        case host::Acquired::Outcome::First:
          if (!acquired->reason.empty()) log->warn("{}", acquired->reason);
          definition.single_instance = std::move(acquired->owner);
          break;
      }
    } else {
      // Perhaps a copy runs; two would share the settings and the watcher.
      tell_cannot_check(acquired.error());
      return 1;
    }
  } else {
    log->warn("running without the single-instance check: {}", dir.error());
  }

  definition.commands = commands::table();

  // The page learns the server address from get_api_config; the policy
  // must let it reach that same address.
  const std::string api_base_url =
      settings::read_api_config(host::Paths{std::string(config::kBundleId)}.app_config_dir())
          .base_url;
  if (auto origin = config::api_origin(api_base_url); !origin)
    log->warn("the page cannot reach the configured server: {}", origin.error());
  auto configuration = on_large_stack([&] { return materialise(api_base_url); });
  if (!configuration) {
    std::cerr << "perlune: cannot load the application configuration: " << configuration.error()
              << '\n';
    return 101;
  }

  definition.argv = std::move(args);
  definition.automation = automation;
  definition.windows = configuration->windows;
  definition.content_security_policy = configuration->content_security_policy;
  definition.dev_server_url = configuration->dev_server_url;
  definition.bundle_id = std::string(config::kBundleId);
  definition.product_name = std::string(config::kProductName);
  definition.version = std::string(version);
  definition.deep_link_scheme = std::string(config::kDeepLinkScheme);
  definition.grants = [](std::string_view label, config::Facility f) {
    return config::window_has_grant(label, f);
  };
  definition.command_grants = [](std::string_view label, std::string_view command) {
    return config::window_may_call(label, command);
  };
  definition.may_open_url = [](const std::string& url) { return config::url_may_be_opened(url); };
  definition.resolve_asset = [log](std::string_view path) -> std::optional<host::AssetView> {
    const assets::Asset* asset = assets::resolve(path);
    if (asset == nullptr) return std::nullopt;
    if (asset->encoding == assets::Encoding::Identity)
      return host::AssetView{asset->mime_type, asset->bytes, nullptr};
    auto decoded = assets::decode(*asset);
    if (!decoded) {
      log->error("cannot serve {}: {}", asset->path, decoded.error());
      return std::nullopt;
    }
    auto owned = std::make_shared<const std::vector<unsigned char>>(std::move(*decoded));
    return host::AssetView{asset->mime_type, {owned->data(), owned->size()}, owned};
  };
  Lifecycle lifecycle = services_lifecycle();
  definition.setup = lifecycle.setup;
  definition.on_event = lifecycle.on_event;
  definition.on_second_launch = lifecycle.on_second_launch;

  return host::gtk::run_app(std::move(definition));
}

}  // namespace perlune::app

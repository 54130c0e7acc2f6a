// The update manager over the running application and the updater library.
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/logging.hpp"
#include "desktop/config/app_config.hpp"
#include "host/app.hpp"
#include "services/updates/location.hpp"
#include "services/updates/manager.hpp"
#include "services/updates/updater_env.hpp"
#include "services/updates/updates.hpp"

namespace perlune::updates {

namespace fs = std::filesystem;

namespace {

Channel channel_of(const fs::path& executable) {
#ifdef __APPLE__
  return from_mac_app_store(executable) ? Channel::MacAppStore : Channel::Self;
#else
  // Store receipts exist only for Apple builds; every other copy updates itself.
  (void)executable;
  return Channel::Self;
#endif
}

updater::Config updater_config(const std::string& version, const fs::path& bundle) {
  const auto endpoints = config::updater_endpoints();
  updater::Config c;
  c.endpoints.assign(endpoints.begin(), endpoints.end());
  c.public_key = config::updater_public_key();
  c.current_version = version;
  c.target = updater::current_target();
  c.bundle = bundle;
  return c;
}

// Runs the staging task on a thread of its own: a long download must not
// keep one of the runtime's few workers, and shutdown must not wait for it.
// The task holds everything it touches through shared pointers.
void spawn_detached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    logging::get(kLogTarget)
        ->warn("staging the update failed; will retry on the next check: {}", e.what());
  }
}

}  // namespace

std::shared_ptr<Env> updater_env(updater::Config config, const fs::path& executable) {
  auto env = std::make_shared<Env>();
  env->current_version = config.current_version;
  env->channel = [executable] { return channel_of(executable); };
  env->installs_in_place = [bundle = config.bundle] { return installs_in_place(bundle); };
  // Each step builds its updater afresh from the same settings: building only
  // parses them, and no step depends on another's updater.
  env->fetch = [config](std::stop_token stop) -> Result<std::optional<updater::Update>> {
    auto built = updater::Updater::build(config);
    if (!built) return fail(built.error());
    return built->check(stop);
  };
  env->download = [config](const updater::Update& update, const updater::ProgressFn& on_chunk,
                           std::stop_token stop) -> Result<updater::ArchiveFile> {
    auto built = updater::Updater::build(config);
    if (!built) return fail(built.error());
    return built->download(update, on_chunk, stop);
  };
  env->install = [config](const updater::Update& update,
                          std::span<const std::uint8_t> bytes) -> Result<void> {
    auto built = updater::Updater::build(config);
    if (!built) return fail(built.error());
    return built->install(update, bytes);
  };
  env->spawn = spawn_detached;
  return env;
}

namespace {

std::shared_ptr<const Env> app_env(const host::App& app) {
  const fs::path executable = app.paths().executable();
  const fs::path bundle =
      executable.empty() ? fs::path() : updater::bundle_of_executable(executable);
  return updater_env(updater_config(app.version(), bundle), executable);
}

}  // namespace

nlohmann::json check_for_update(const host::App& app) {
  auto env = app_env(app);
  try {
    return to_json(check(app, env));
  } catch (const std::exception& e) {
    // The check never fails the page: an unexpected error reads as no update.
    logging::get(kLogTarget)
        ->warn("update check failed; continuing on the current version: {}", e.what());
    return to_json(Status{env->channel(), std::nullopt, false});
  }
}

Result<void> apply_update(const host::App& app) { return apply(app, *app_env(app)); }

}  // namespace perlune::updates

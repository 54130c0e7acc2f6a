#pragma once
// The update manager's logic over small seams, so that it runs the same
// against the updater library and against the fakes of its tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "common/result.hpp"
#include "host/app.hpp"
#include "host/updater/updater.hpp"
#include "services/updates/updates.hpp"

namespace perlune::updates {

// What the manager asks of the world outside. Every call may block.
struct Env {
  std::string current_version;
  std::function<Channel()> channel;
  std::function<bool()> installs_in_place;
  // The newest release when it is newer than the running version. Ends
  // early, with an error, once the stop token is requested.
  std::function<Result<std::optional<updater::Update>>(std::stop_token)> fetch;
  // Ends early, with an error, once the stop token is requested.
  std::function<Result<updater::ArchiveFile>(const updater::Update&, const updater::ProgressFn&,
                                             std::stop_token)>
      download;
  std::function<Result<void>(const updater::Update&, std::span<const std::uint8_t>)> install;
  // Starts the background staging task; it may outlive the caller.
  std::function<void(std::function<void()>)> spawn;
};

inline constexpr const char* kStoreChannelError = "this install is updated by its store";
inline constexpr const char* kNoUpdateError = "no update is available";
inline constexpr const char* kQuittingError = "the update was stopped: Perlune is quitting";
inline constexpr const char* kBusyError = "an update is already running";

// Whether the release's own minimum_version is above the running version.
bool below_minimum(const updater::Update& update, const std::string& current_version);

// Downloads and verifies the update, sending progress to every window, and
// installs it at once when the bundle can be replaced in place. A stop
// request ends the download and keeps the install from starting.
Result<Staged> download(const host::App& app, const Env& env, const updater::Update& update,
                        std::stop_token stop);

// The update check: the staged version if the lock is free, whether this
// version is still supported, and staging started for self-updating copies.
Status check(const host::App& app, const std::shared_ptr<const Env>& env);

// The background staging task: downloads the update under the lock unless
// that version is staged already, then announces it. Logs to `log`, or to the
// module's logger when none is given.
void stage(const host::App& app, const Env& env, const updater::Update& update,
           std::shared_ptr<spdlog::logger> log = nullptr);

// Installs the staged update (fetching and downloading one first when nothing
// is staged) and restarts the application. Waits for a staging in progress,
// but answers kBusyError at once while another apply runs.
Result<void> apply(const host::App& app, const Env& env);

}  // namespace perlune::updates

#pragma once
// The update manager: answers the page's update check, stages a newer signed
// release in the background and installs it on request, then restarts.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/updater/updater.hpp"

namespace perlune::host {
class App;
}

namespace perlune::updates {

inline constexpr const char* kLogTarget = "perlune::services::updates";
inline constexpr const char* kProgressEvent = "update-progress";
inline constexpr const char* kReadyEvent = "update-ready";

// How this copy is updated.
enum class Channel { Self, MacAppStore, MicrosoftStore };
std::string_view channel_name(Channel channel);

// The newest release, downloaded and verified.
struct Staged {
  updater::Update update;
  // Kept (on disk) while the archive still has to be installed; none once
  // the new version is in place.
  std::optional<updater::ArchiveFile> archive;
};

struct UpdateState {
  // One holder at a time over a whole download and install; checks only try it.
  std::mutex lock;
  std::optional<Staged> staged;  // guarded by lock
  // Set while an apply runs: a second one answers at once instead of waiting.
  std::atomic<bool> applying = false;
  // Requested once, when the application quits: downloads end and installs
  // that have not begun never begin.
  std::stop_source quit;
};

// The answer of the page's update check.
struct Status {
  Channel channel = Channel::Self;
  std::optional<std::string> ready;  // version of the staged update
  bool required = false;             // the newest release no longer supports this version
};
nlohmann::json to_json(const Status& status);

// The payload of "update-progress".
struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
nlohmann::json to_json(const Progress& progress);

// The page's update commands: a status (never an error), and install-then-restart.
nlohmann::json check_for_update(const host::App& app);
Result<void> apply_update(const host::App& app);

// The application is quitting: stops update work for good and returns at
// once. An install already under way finishes (the swap is atomic); none
// starts after this.
void stop_for_exit(const host::App& app);

}  // namespace perlune::updates

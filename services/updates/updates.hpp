#pragma once
// Update manager state: a gate that admits one check or install at a time,
// and the update staged for installation, if any.
#include <filesystem>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace perlune::host {
class App;
}

namespace perlune::updates {

struct StagedUpdate {
  std::string version;
  std::filesystem::path bundle;
};

struct UpdateState {
  std::binary_semaphore gate{1};  // held over a whole check, download or install
  std::mutex mutex;
  std::optional<StagedUpdate> staged;  // guarded by mutex
};

// The page's update commands.
Result<nlohmann::json> check_for_update(const host::App& app);
Result<void> apply_update(const host::App& app);

}  // namespace perlune::updates

#pragma once
// The update manager's seams served by the updater library.
#include <filesystem>
#include <memory>

#include "host/updater/updater.hpp"
#include "services/updates/manager.hpp"

namespace perlune::updates {

// For the copy whose executable is `executable` and whose bundle is
// config.bundle. Staging runs on a detached thread of its own.
std::shared_ptr<Env> updater_env(updater::Config config, const std::filesystem::path& executable);

}  // namespace perlune::updates

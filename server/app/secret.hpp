#pragma once
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace perlune::server::app {

// The signing secret kept in DATA/secret.key (mode 0600), created with 32
// random bytes on first start. Refuses a file that others can read.
Result<std::string> load_or_create_secret(const std::filesystem::path& data_dir);

}  // namespace perlune::server::app

#include <system_error>

#include "services/updates/platform/executable.hpp"

namespace perlune::updates::platform {

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace perlune::updates::platform

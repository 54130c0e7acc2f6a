/*
 * Answers questions about the installation from the file system alone. The store check looks for a
 * receipt folder by path, while the write check really creates and deletes a file instead of
 * reading permission bits. Failures come back as false, not as exceptions from the file system
 * calls.
 */
#include "services/updates/location.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace perlune::updates {

namespace fs = std::filesystem;

bool from_mac_app_store(const fs::path& executable) {
  if (executable.empty()) return false;
  // For Perlune.app/Contents/MacOS/perlune this gives Perlune.app/Contents.
  const fs::path contents = executable.parent_path().parent_path();
  // A bare file name ends up here; going on would look for the receipt in the working directory.
  if (contents.empty()) return false;
  std::error_code ec;
  return fs::is_directory(contents / "_MASReceipt", ec);
}

bool writable(const fs::path& dir) {
  if (dir.empty()) return false;
  const fs::path probe = dir / (".perlune-write-probe-" + std::to_string(::getpid()));
  // Never follow a link planted under the probe's name: truncating its target
  // would damage a file elsewhere.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  ::close(fd);
  // A probe that can be created but not deleted also counts as not writable.
  return ::unlink(probe.c_str()) == 0;
}

bool installs_in_place(const fs::path& bundle) {
  if (bundle.empty() || !bundle.has_parent_path()) return false;
  return writable(bundle) && writable(bundle.parent_path());
}

}  // namespace perlune::updates

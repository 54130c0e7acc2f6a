/*
 * Installs an update as one chain of steps in install_bundle: validate the target, clear
 * leftovers, unpack into a hidden sibling folder, check and flush it, then put it in the bundle's
 * place. Until the swap, the installed bundle is untouched and a failure only deletes the sibling.
 * After the swap the update counts as installed, so later trouble is logged rather than returned.
 */
#include "host/updater/bundle_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "common/logging.hpp"
#include "common/posix_io.hpp"
#include "host/updater/archive_unpack.hpp"

namespace perlune::updater {
namespace fs = std::filesystem;

namespace {

// For a bundle at /opt/perlune this gives ".perlune.update-", to which install_bundle adds 12
// random hex digits.
std::string staging_prefix(const fs::path& bundle) {
  return "." + bundle.filename().string() + ".update-";
}

std::string random_suffix() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) out += kHex[rd() % 16];
  return out;
}

// Judged by the effective user. Adding, renaming or removing entries in a folder takes both write
// and search permission, hence both bits.
bool writable(const fs::path& dir) {
  return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<void> fsync_path(const fs::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so callers pass only real files and
  // folders.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("opening " + path.string() + ": " + errno_message(errno));
  const int rc = fsync(fd);
  // Saved before close(), which may overwrite errno.
  const int err = errno;
  close(fd);
  if (rc != 0) return fail("flushing " + path.string() + ": " + errno_message(err));
  return {};
}

// Every file and folder of the new tree reaches the disk before the swap
// makes it the installed one.
Result<void> fsync_tree(const fs::path& root) {
  std::error_code ec;
  // The iterator is advanced by hand so that errors land in ec; a range-for would throw on them.
  // Symbolic links are passed over, since fsync_path cannot open them.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      if (auto ok = fsync_path(it->path()); !ok) return ok;
    }
  }
  if (ec) return fail("walking the unpacked update: " + ec.message());
  // The walk yields what is below the root but not the root itself.
  return fsync_path(root);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    logging::get("perlune::host::updater")
        ->warn("could not remove {}: {}", path.string(), ec.message());
}

// Matches by name alone, so it has to run before the new staging folder is made. If the parent
// cannot be listed, nothing is removed.
void remove_stale(const fs::path& bundle) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path(), ec)) {
    if (is_staging_name(bundle, entry.path().filename().string())) remove_tree(entry.path());
  }
}

Result<void> check_new_tree(const fs::path& root) {
  struct stat st {};
  const auto exe = root / "perlune";
  // lstat does not follow links, so a symbolic link called perlune is refused even when it points
  // to a program.
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("the update has no executable perlune at its root");
  return {};
}

}  // namespace

Result<void> swap_by_rename(const fs::path& fresh, const fs::path& bundle, const fs::path& aside,
                            const RenameFn& rename) {
  if (rename(bundle.c_str(), aside.c_str()) != 0)
    return fail("moving the installed bundle aside: " + errno_message(errno));
  if (rename(fresh.c_str(), bundle.c_str()) != 0) {
    // Kept because the rename back can change errno, and the message for a double failure reports
    // both causes.
    const int err = errno;
    if (rename(aside.c_str(), bundle.c_str()) != 0)
      return fail("moving the update into place failed (" + errno_message(err) +
                  ") and the installed bundle could not be put back: " + errno_message(errno) +
                  "; it is at " + aside.string());
    return fail("moving the update into place: " + errno_message(err));
  }
  return {};
}

bool is_staging_name(const fs::path& bundle, const std::string& name) {
  const auto prefix = staging_prefix(bundle);
  // The bare prefix does not count: ".perlune.update-0a" is a staging name, ".perlune.update-" is
  // not.
  return name.size() > prefix.size() && name.starts_with(prefix);
}

Result<void> install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle_in,
                            SwapMethod method) {
  std::error_code ec;
  fs::path bundle = fs::absolute(bundle_in, ec).lexically_normal();
  if (!bundle.has_filename() && bundle.has_parent_path()) bundle = bundle.parent_path();  // "dir/"
  if (ec || !bundle.has_filename() || bundle == bundle.root_path())
    return fail("cannot install the update: " + bundle_in.string() + " is not a bundle folder");
  struct stat bundle_stat {};
  // A symbolic link to a folder is refused too, as lstat looks at the link itself. The mode read
  // here is given to the new folder later.
  if (lstat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode))
    return fail("cannot install the update: " + bundle.string() + " is not a folder");
  const fs::path parent = bundle.parent_path();
  // Never reach for more rights: a system-wide install is the package manager's.
  if (!writable(bundle) || !writable(parent))
    return fail("cannot install the update: " + bundle.string() +
                " is not writable by this user; update Perlune with the system's package manager");

  remove_stale(bundle);
  // Made in the bundle's own parent because a rename cannot cross file systems.
  const fs::path fresh = parent / (staging_prefix(bundle) + random_suffix());
  // mkdir fails if the name exists, so unpacking starts from an empty folder. Mode 0700 keeps
  // other users out while it is being filled.
  if (mkdir(fresh.c_str(), 0700) != 0)
    return fail("cannot install the update: creating " + fresh.string() + ": " +
                errno_message(errno));

  auto ok = unpack_archive(archive, fresh);
  if (ok) ok = check_new_tree(fresh);
  // The mask drops the file type bits: 040755 becomes 0755. This comes before the flush so that
  // the new mode is flushed as well.
  if (ok && chmod(fresh.c_str(), bundle_stat.st_mode & 07777) != 0)
    ok = fail("setting the update folder's mode: " + errno_message(errno));
  if (ok) ok = fsync_tree(fresh);
  if (!ok) {
    remove_tree(fresh);
    return fail("cannot install the update: " + ok.error());
  }

  // After the swap `fresh` holds the old tree, which is then removed.
  fs::path old = fresh;
  bool swapped = false;
  if (method == SwapMethod::Exchange) {
    // The two names trade places in one step, so the bundle's path exists throughout. The three
    // error codes tested below mean the exchange is not supported here and lead to the two-step
    // rename; other errors end the install.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
      swapped = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      const int err = errno;
      remove_tree(fresh);
      return fail("cannot install the update: swapping it in: " + errno_message(err));
    }
  }
  if (!swapped) {
    // The old tree needs a name of its own here, since `fresh` is still taken by the new one.
    old = parent / (staging_prefix(bundle) + random_suffix());
    if (auto moved = swap_by_rename(fresh, bundle, old, ::rename); !moved) {
      // Only the new tree is deleted. If the old bundle could not be put back, it stays at `old`,
      // the place the error message names.
      remove_tree(fresh);
      return fail("cannot install the update: " + moved.error());
    }
  }
  // The swap has already happened, so a failed flush is only logged; returning an error would
  // report an installed update as failed.
  if (auto synced = fsync_path(parent); !synced)
    logging::get("perlune::host::updater")->warn("{}", synced.error());
  remove_tree(old);
  return {};
}

}  // namespace perlune::updater

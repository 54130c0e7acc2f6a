#pragma once
// Replaces an installed bundle folder with the contents of a release archive:
// unpack beside it, check, flush, swap in one rename, remove the old tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace perlune::updater {

enum class SwapMethod {
  Exchange,  // renameat2(RENAME_EXCHANGE), falling back to Rename when unsupported
  Rename,    // rename the old bundle aside, the new one in, and back on failure
};

// Hidden folders beside `bundle` used while installing; left behind only by
// an interrupted install.
bool is_staging_name(const std::filesystem::path& bundle, const std::string& name);

// rename(2), or a stand-in that fails where a test wants it to.
using RenameFn = std::function<int(const char* from, const char* to)>;

// Moves `bundle` to `aside`, then `fresh` to `bundle`; when the second step
// fails the old bundle is moved back, so it stays where it was.
Result<void> swap_by_rename(const std::filesystem::path& fresh, const std::filesystem::path& bundle,
                            const std::filesystem::path& aside, const RenameFn& rename);

Result<void> install_bundle(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            SwapMethod method = SwapMethod::Exchange);

}  // namespace perlune::updater

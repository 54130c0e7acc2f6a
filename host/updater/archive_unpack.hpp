#pragma once
// Unpacks a release archive (a gzip'd tar) into a folder, refusing anything
// that could land outside it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune::updater {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100000;
};

// The entry's path relative to the destination: "./" and empty components
// dropped; absolute paths and ".." refused. Empty for the archive's root.
Result<std::string> safe_entry_path(std::string_view path);

// The symbolic links of a tree: target by the link's safe relative path.
using LinkMap = std::map<std::string, std::string, std::less<>>;

// Whether `target`, read from the folder that holds `entry` (a safe relative
// path) and followed through every link of `links` it passes, stays inside
// the tree. A link whose target would have to be followed more than 40
// times (a loop) does not.
bool link_stays_inside(std::string_view entry, std::string_view target, const LinkMap& links = {});

// Unpacks into `dest`, an existing folder. Regular files, folders and links
// within the tree only; file modes kept without set-id bits.
Result<void> unpack_archive(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& dest, const UnpackLimits& limits = {});

}  // namespace perlune::updater

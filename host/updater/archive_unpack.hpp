#pragma once
// Unpacks a release archive (a gzip'd tar) into a folder, refusing anything
// that could land outside it.
#include <cstdint>
#include <filesystem>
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

// Whether a symbolic link at `entry` (a safe relative path) pointing at
// `target` stays inside the tree.
bool link_stays_inside(std::string_view entry, std::string_view target);

// Unpacks into `dest`, an existing folder. Regular files, folders and links
// within the tree only; file modes kept without set-id bits.
Result<void> unpack_archive(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& dest, const UnpackLimits& limits = {});

}  // namespace perlune::updater

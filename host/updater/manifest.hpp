#pragma once
// The release manifest (release.json): the newest version, its notes, and one
// signed archive per platform. See README.md in this folder for the format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "host/updater/semver.hpp"

namespace perlune::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;  // Base64 of the .minisig file
  std::optional<std::uint64_t> size;
};

struct Manifest {
  std::string version_text;  // as written, perhaps with a leading "v"
  Version version;
  // The whole document; its "platforms" member is an object. Moved, never
  // copied: a copy of a JSON tree recurses once per level.
  nlohmann::json raw;
};

// A manifest is valid when it is a JSON object with a semantic "version" and
// a "platforms" object, nested no deeper than kMaxJsonNesting; other members
// are the application's to read.
Result<Manifest> parse_manifest(std::string_view body);

// The entry for one platform: an address the updater may fetch, a signature
// and an optional size in bytes.
Result<PlatformEntry> platform_entry(const Manifest& manifest, const std::string& target);

}  // namespace perlune::updater

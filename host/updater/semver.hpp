#pragma once
// Semantic versions: strict parsing and precedence ordering, with build
// metadata as the last tie-break so that two distinct versions never tie.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace perlune::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // build metadata after "+", empty when none

  bool operator==(const Version&) const = default;
};

// MAJOR.MINOR.PATCH[-pre.release][+build], no leading zeros in numeric
// identifiers, no surrounding text.
Result<Version> parse_version(std::string_view text);

// A version as a release manifest may spell it: one optional leading
// lower-case "v" before a strict version.
Result<Version> parse_manifest_version(std::string_view text);

// Negative, zero or positive as a orders before, with or after b.
int compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }

std::string to_string(const Version& v);

}  // namespace perlune::updater

#pragma once
// Writes the user's data export into Downloads (or Documents), never
// replacing an existing file.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune::commands {

inline constexpr int kMaxExportNumber = 999;

// 5 to 100 bytes of ASCII letters, digits, "-", "_" and ".", ending in
// ".json" and not beginning with ".".
bool valid_export_name(std::string_view name);

// The name with every trailing ".json" removed.
std::string export_stem(std::string_view name);

// Answers the full path of the file written.
Result<std::string> save_export(const Result<std::filesystem::path>& downloads,
                                const Result<std::filesystem::path>& documents,
                                const std::string& file_name, const std::string& contents);

}  // namespace perlune::commands

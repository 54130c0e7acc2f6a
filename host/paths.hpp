#pragma once
// XDG base and user directory lookups behind host::Paths, exposed for tests.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune::host::xdg {

using Env = std::function<std::optional<std::string>(const char* name)>;

// The process environment (empty values count as unset).
Env process_env();

// $XDG_CONFIG_HOME when absolute, otherwise $HOME/.config.
Result<std::filesystem::path> config_home(const Env& env);

// The value of `key` (e.g. "XDG_DOWNLOAD_DIR") in a user-dirs.dirs text:
// "$HOME/…" or an absolute path in double quotes, backslash escapes allowed.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text,
                                                    std::string_view key,
                                                    const std::filesystem::path& home);

// A user folder: the variable itself, then user-dirs.dirs, then
// $HOME/<fallback_name> as xdg-user-dirs would create it.
Result<std::filesystem::path> user_dir(const Env& env, const char* key, const char* fallback_name);

}  // namespace perlune::host::xdg

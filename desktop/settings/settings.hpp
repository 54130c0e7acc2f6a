#pragma once
// The desktop app's own small settings files in the per-user configuration
// directory: server address override, the watcher's refresh token and the
// monitoring flag. Readers never fail; writers answer one message.
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace perlune::settings {

struct ApiConfig {
  std::string base_url;
  std::string api_key;  // empty means no key
  bool operator==(const ApiConfig&) const = default;
};

struct WatcherCreds {
  std::string refresh_token;
};

// Each function takes the outcome of resolving the configuration directory,
// so a resolver failure is handled here exactly like any other step.
using ConfigDir = Result<std::filesystem::path>;

inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kCredsFile = "watcher_creds.json";
inline constexpr const char* kMonitoringFile = "monitoring.json";
inline constexpr const char* kWatcherPrivacyFile = "watcher_privacy.json";

// BACKEND_URL, then config.json, then the build's production origin; the key
// from config.json, then API_KEY.
ApiConfig read_api_config(const ConfigDir& dir);
WatcherCreds read_watcher_creds(const ConfigDir& dir);
bool read_monitoring_enabled(const ConfigDir& dir);
// Whether the watcher sends nothing until it has the user's rules; the last
// choice the page handed over, so a watcher started offline still knows it.
bool read_watcher_exclude_unknown(const ConfigDir& dir);

Result<void> write_monitoring_enabled(const ConfigDir& dir, bool enabled);
Result<void> write_watcher_exclude_unknown(const ConfigDir& dir, bool exclude);
// The longest refresh token kept. It travels to the watcher in an
// environment variable, which holds no NUL and is far smaller than a file.
inline constexpr std::size_t kMaxRefreshTokenBytes = 8192;
// Why a token cannot be stored for the watcher; nothing when it can (the
// empty token can: it reads back as none).
Result<void> check_refresh_token(const std::string& token);
// Refuses a token that check_refresh_token refuses, writing nothing.
Result<void> write_watcher_refresh_token(const ConfigDir& dir, const std::string& token);
Result<void> remove_watcher_refresh_token(const ConfigDir& dir);

// The largest settings file read; the real ones are a few dozen bytes.
inline constexpr std::size_t kMaxFileSize = 256 * 1024;

// Shared by the other settings files of the shell (stay_awake.json).
// Reads a whole file; fails when it cannot be read, and without blocking or
// reading at all for a symbolic link, anything but a regular file, or a file
// over kMaxFileSize (those are logged).
Result<std::string> read_text_file(const std::filesystem::path& file);
// Creates the directory (and parents), then replaces the file whole (a new
// file renamed over the name) with default mode.
Result<void> write_text_file(const ConfigDir& dir, const char* name, const std::string& text);

}  // namespace perlune::settings

#pragma once
// The watcher's inputs: everything comes from the environment, nothing from
// arguments or files.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace perlune::watcher {

// A parsed BACKEND_URL. `base_path` has no trailing slash ("" or "/api").
struct BackendUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  std::string base_path;

  // Host as it goes into a Host header or a URL (IPv6 literals bracketed).
  std::string host_for_header() const;
  // "http(s)://host:port/base" for log lines; never holds credentials.
  std::string display() const;
};

struct Config {
  BackendUrl backend;
  std::string refresh_token;
  // The process whose end ends the watcher; empty means "whoever started us".
  std::optional<int> parent_pid;
  std::chrono::seconds interval{30};
  // The user chose "exclude by default": until the privacy rules are
  // fetched, readings leave with their time only.
  bool exclude_unknown = false;
};

// Environment lookup, injectable for tests.
using GetEnv = std::function<std::optional<std::string>(const char*)>;
GetEnv process_env();

Result<BackendUrl> parse_backend_url(const std::string& text);
bool is_loopback_host(const std::string& host);

// Reads BACKEND_URL, WATCHER_REFRESH_TOKEN, PERLUNE_PARENT_PID and the optional
// WATCHER_EXCLUDE_UNKNOWN ("1" or "0") and WATCHER_INTERVAL_SECONDS (1 to 30: the
// supervisor expects an idle line at least every 30 seconds).
Result<Config> load_config(const GetEnv& env);

}  // namespace perlune::watcher

#pragma once
// Server settings from the command line and the environment (the command
// line wins). Every setting has an environment form so the server can run
// under a service manager without arguments.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/mail/mailer.hpp"
#include "server/services/settings.hpp"

namespace perlune::server::app {

struct Config {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8000;
  std::string data_dir;
  std::vector<std::string> cors_origins;
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string signing_secret;  // empty: generated into the data folder
  std::size_t max_body_bytes = 1024 * 1024;
  int work_threads = 4;
  int network_threads = 2;
  // An HTTP connection idle this long is closed.
  std::chrono::seconds http_idle_timeout{60};
  // postgresql://… to keep everything in PostgreSQL (several instances may
  // share it); empty: SQLite in the data folder.
  std::string database_url;
  std::size_t database_pool_size = 8;
  // Password hashes that may run at once (each takes 64 MiB and a core).
  int hash_threads = 2;
  // Sign-ups one client may make in an hour before it has to wait.
  int signups_per_hour = 10;
  // What the request handlers read (token lifetimes, consent version, ...).
  services::Settings handlers;
  mail::SmtpSettings smtp;
  bool show_help = false;
  bool show_version = false;
};

using Env = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the process environment.
Env process_env();

Result<Config> parse_config(const std::vector<std::string>& args, const Env& env);

// "HOST:PORT" (or "[v6]:PORT"); fails on anything else.
Result<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text);

std::string usage();

}  // namespace perlune::server::app

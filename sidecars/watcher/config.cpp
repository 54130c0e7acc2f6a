#include "sidecars/watcher/config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <arpa/inet.h>

#include "common/text.hpp"

namespace perlune::watcher {
namespace {

template <class Int>
std::optional<Int> parse_int(std::string_view text) {
  Int value{};
  if (text.empty()) return std::nullopt;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool valid_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string BackendUrl::host_for_header() const {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string BackendUrl::display() const {
  return std::string(tls ? "https://" : "http://") + host_for_header() + ":" +
         std::to_string(port) + base_path;
}

GetEnv process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

bool is_loopback_host(const std::string& host) {
  const std::string h = ascii_lower(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<BackendUrl> parse_backend_url(const std::string& text) {
  BackendUrl url;
  std::string rest;
  const std::string low = ascii_lower(text);
  if (low.starts_with("https://")) {
    url.tls = true;
    url.port = 443;
    rest = text.substr(8);
  } else if (low.starts_with("http://")) {
    url.port = 80;
    rest = text.substr(7);
  } else {
    return fail("BACKEND_URL must start with http:// or https://");
  }
  if (rest.find_first_of("?#") != std::string::npos)
    return fail("BACKEND_URL must not carry a query or fragment");

  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string::npos)
    return fail("BACKEND_URL must not carry user credentials");

  std::string port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return fail("BACKEND_URL has an unclosed IPv6 address");
    url.host = authority.substr(1, close - 1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, url.host.c_str(), &v6) != 1)
      return fail("BACKEND_URL has an invalid IPv6 address");
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("BACKEND_URL has an invalid host");
      port_text = after.substr(1);
      if (port_text.empty()) return fail("BACKEND_URL has an invalid port");
    }
  } else {
    const auto colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return fail("BACKEND_URL has an invalid port");
    }
    if (!std::all_of(url.host.begin(), url.host.end(), valid_host_char))
      return fail("BACKEND_URL has an invalid host");
  }
  if (url.host.empty()) return fail("BACKEND_URL has no host");
  if (!port_text.empty()) {
    auto port = parse_int<unsigned>(port_text);
    if (!port || *port == 0 || *port > 65535) return fail("BACKEND_URL has an invalid port");
    url.port = static_cast<std::uint16_t>(*port);
  }
  while (path.ends_with("/")) path.pop_back();
  url.base_path = path;

  // Tokens travel with every request: plain HTTP is only acceptable when the
  // traffic never leaves this machine.
  if (!url.tls && !is_loopback_host(url.host))
    return fail("BACKEND_URL must use https:// unless the server is on this machine");
  return url;
}

Result<Config> load_config(const GetEnv& env) {
  Config config;
  const auto backend = env("BACKEND_URL");
  if (!backend || backend->empty()) return fail("BACKEND_URL is not set");
  auto url = parse_backend_url(*backend);
  if (!url) return fail(url.error());
  config.backend = std::move(*url);

  const auto token = env("WATCHER_REFRESH_TOKEN");
  if (!token || token->empty()) return fail("WATCHER_REFRESH_TOKEN is not set");
  config.refresh_token = *token;

  if (const auto parent = env("PERLUNE_PARENT_PID"); parent && !parent->empty()) {
    auto pid = parse_int<int>(*parent);
    if (!pid || *pid <= 1) return fail("PERLUNE_PARENT_PID is not a process id");
    config.parent_pid = *pid;
  }
  if (const auto exclude = env("WATCHER_EXCLUDE_UNKNOWN"); exclude && !exclude->empty()) {
    if (*exclude != "0" && *exclude != "1") return fail("WATCHER_EXCLUDE_UNKNOWN must be 0 or 1");
    config.exclude_unknown = *exclude == "1";
  }
  if (const auto interval = env("WATCHER_INTERVAL_SECONDS"); interval && !interval->empty()) {
    auto secs = parse_int<int>(*interval);
    if (!secs || *secs < 1 || *secs > 30)
      return fail("WATCHER_INTERVAL_SECONDS must be a whole number from 1 to 30");
    config.interval = std::chrono::seconds(*secs);
  }
  return config;
}

}  // namespace perlune::watcher

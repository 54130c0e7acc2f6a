#pragma once
// Addresses the updater may fetch: https:// anywhere, plain http:// only on
// this machine's loopback interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune::updater {

struct Url {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"

  // Host as it goes into the Host header and error texts.
  std::string authority() const;
  std::string to_string() const;
};

// Parses an absolute http(s) URL; no user info, no spaces or control characters.
Result<Url> parse_url(std::string_view text);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// parse_url plus the transport rule above.
Result<Url> parse_fetch_url(std::string_view text);

// A redirect's Location resolved against the address that answered it.
Result<Url> resolve_location(const Url& base, std::string_view location);

}  // namespace perlune::updater

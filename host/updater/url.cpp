#include "host/updater/url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/text.hpp"

namespace perlune::updater {
namespace {

bool has_forbidden_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool valid_reg_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::string Url::authority() const {
  const bool v6 = host.find(':') != std::string::npos;
  std::string out = v6 ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

std::string Url::to_string() const {
  return std::string(tls ? "https://" : "http://") + authority() + target;
}

Result<Url> parse_url(std::string_view text) {
  if (text.empty() || text.size() > 4096) return fail("the address is empty or too long");
  if (has_forbidden_char(text)) return fail("the address contains spaces or control characters");
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail("the address is not absolute");
  const auto scheme = ascii_lower(text.substr(0, scheme_end));
  Url url;
  if (scheme == "https")
    url.tls = true;
  else if (scheme != "http")
    return fail("the address is neither https:// nor http://");
  auto rest = text.substr(scheme_end + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto path_at = rest.find_first_of("/?");
  auto authority = rest.substr(0, path_at);
  url.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (url.target.front() == '?') url.target = "/" + url.target;
  if (authority.find('@') != std::string_view::npos)
    return fail("the address must not carry a user name or password");

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("the address has a malformed IPv6 host");
    url.host = std::string(authority.substr(1, close - 1));
    in6_addr a6{};
    if (inet_pton(AF_INET6, url.host.c_str(), &a6) != 1)
      return fail("the address has a malformed IPv6 host");
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("the address has a malformed host");
      port_text = after.substr(1);
      if (port_text.empty()) return fail("the address has an empty port");
    }
  } else {
    const auto colon = authority.find(':');
    url.host = ascii_lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return fail("the address has an empty port");
    }
    if (!valid_reg_name(url.host)) return fail("the address has no valid host");
  }
  url.port = url.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535)
      return fail("the address has an invalid port");
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  const auto h = ascii_lower(host);
  if (h == "localhost") return true;
  const std::string text(h);
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1)
    return std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  return false;
}

Result<Url> parse_fetch_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return fail(url.error());
  if (!url->tls && !is_loopback_host(url->host))
    return fail("refusing " + url->to_string() + ": updates travel over https:// only");
  return url;
}

Result<Url> resolve_location(const Url& base, std::string_view location) {
  if (location.empty()) return fail("the redirect has no Location");
  if (has_forbidden_char(location)) return fail("the redirect's Location is malformed");
  if (location.find("://") != std::string_view::npos) return parse_fetch_url(location);
  if (location.starts_with("//"))
    return parse_fetch_url(std::string(base.tls ? "https:" : "http:") + std::string(location));
  Url url = base;
  if (location.front() == '/') {
    url.target = std::string(location);
  } else {
    // Relative to the folder of the current path (query dropped).
    std::string path = base.target.substr(0, base.target.find('?'));
    path = path.substr(0, path.rfind('/') + 1);
    url.target = path + std::string(location);
  }
  if (const auto hash = url.target.find('#'); hash != std::string::npos) url.target.resize(hash);
  return url;
}

}  // namespace perlune::updater

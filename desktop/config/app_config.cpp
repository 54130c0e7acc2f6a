#include "desktop/config/app_config.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "desktop/config/build_settings.hpp"

namespace perlune::config {

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = std::string(kMainWindowLabel);
  w.title = std::string(kProductName);
  w.entry = std::string(kEntryDocument);
  w.inner_size = {1200, 700};
  w.min_size = Size{360, 600};
  return w;
}

const std::vector<std::string>& bundle_icons() {
  static const std::vector<std::string> icons = {
      "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
      "icons/icon.icns", "icons/icon.ico",
  };
  return icons;
}

bool window_has_grant(std::string_view window_label, Facility /*facility*/) {
  // One grant set, for "main" only; every facility in it is granted there.
  return window_label == kMainWindowLabel;
}

bool window_may_call(std::string_view window_label, std::string_view command) {
  if (window_label == kMainWindowLabel) return true;
  if (window_label == kWindowNamesLabel)
    return command == "window_names_allowed" || command == "close_window_names_helper";
  return false;
}

namespace {

// The app store of the platform this copy runs on; links to another
// platform's store have nothing to open here.
#if defined(__APPLE__)
constexpr std::string_view kStoreScheme = "macappstore";
#elif defined(_WIN32)
constexpr std::string_view kStoreScheme = "ms-windows-store";
#else
constexpr std::string_view kStoreScheme;
#endif

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

// Printable ASCII without space and the characters that quote text or that
// browsers read as a path separator (a backslash). A page's links reach us percent-
// encoded; raw spaces, controls and other bytes mean the URL is malformed.
bool url_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::strchr("\"<>\\`", c) == nullptr;
}

// A host name: dot-separated labels of letters, digits, '-' and '_', none
// empty, none longer than 63; an IPv4 address is such a name too.
bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (is_alnum(c) || c == '-' || c == '_') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

// An IPv6 literal in brackets, as far as its characters go.
bool valid_ip_literal(std::string_view host) {
  if (host.size() < 4 || host.size() > 48 || host.front() != '[' || host.back() != ']')
    return false;
  const auto inner = host.substr(1, host.size() - 2);
  return inner.find(':') != std::string_view::npos &&
         std::all_of(inner.begin(), inner.end(),
                     [](char c) { return is_hex(c) || c == ':' || c == '.'; });
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The "host[:port]" of "//host[:port]" followed by a path, query or
// fragment; none when there is a user name or password
// ("https://perlune.app@evil.example" goes to evil.example).
std::optional<std::string_view> web_authority(std::string_view rest) {
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const bool bracketed = !authority.empty() && authority.front() == '[';
  // The port's colon follows the closing bracket of an IPv6 literal.
  const auto host_end = bracketed ? authority.find(']') : std::string_view::npos;
  const auto port_colon =
      bracketed ? (host_end == std::string_view::npos ? host_end : authority.find(':', host_end))
                : authority.find(':');
  const auto host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos && !valid_port(authority.substr(port_colon + 1)))
    return std::nullopt;
  if (!(bracketed ? valid_ip_literal(host) : valid_host_name(host))) return std::nullopt;
  return authority;
}

// A name the public DNS could answer for someone else: at least two labels,
// none starting or ending with '-', no '_', and a top-level label of
// letters (or an IDN "xn--" one). So no address in numbers (127.1,
// 0x7f.0.0.1, 2130706433, IPv6 literals) and no loopback or local name
// (localhost, *.localhost, a single label): a link from the page must not
// aim the system's browser at this machine or its network.
bool public_host_name(std::string_view host) {
  if (!valid_host_name(host) || host.find('_') != std::string_view::npos) return false;
  const auto last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  std::string_view rest = host;
  while (!rest.empty()) {
    const auto label = rest.substr(0, rest.find('.'));
    if (label.front() == '-' || label.back() == '-') return false;
    rest.remove_prefix(std::min(rest.size(), label.size() + 1));
  }
  const auto top = host.substr(last_dot + 1);
  if (iequals(top, "localhost")) return false;
  const auto letters_only = std::all_of(top.begin(), top.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  const bool idn = top.size() > 4 && iequals(top.substr(0, 4), "xn--");
  return top.size() >= 2 && (letters_only || idn);
}

bool valid_web_link(std::string_view rest) {
  const auto authority = web_authority(rest);
  if (!authority) return false;
  // web_authority has checked the port; a bracketed host is an address.
  return public_host_name(authority->substr(0, authority->find(':')));
}

// RFC 6068 "qchar" without percent-escapes: unreserved and some-delims.
bool mail_field_char(char c) { return is_alnum(c) || std::strchr("-._~!$'()*+,;:@", c) != nullptr; }

bool valid_field_value(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%') {
      if (i + 2 >= value.size() || !is_hex(value[i + 1]) || !is_hex(value[i + 2])) return false;
      i += 2;
    } else if (!mail_field_char(value[i])) {
      return false;
    }
  }
  return true;
}

// One plain address, then optionally subject, body, cc and bcc fields. Any
// other field (attach, attachment, file, ...) could make the mail program
// attach a local file, so it is refused, and so is a field name written with
// escapes.
bool valid_mail_link(std::string_view rest) {
  const auto question = rest.find('?');
  const auto address = rest.substr(0, question);
  const auto at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at > 64) return false;
  const auto local = address.substr(0, at);
  if (!std::all_of(local.begin(), local.end(),
                   [](char c) { return is_alnum(c) || std::strchr("._+-", c) != nullptr; }))
    return false;
  if (!public_host_name(address.substr(at + 1))) return false;
  if (question == std::string_view::npos) return true;
  std::string_view fields = rest.substr(question + 1);
  for (;;) {
    const auto amp = fields.find('&');
    const auto field = fields.substr(0, amp);
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) return false;
    const auto name = field.substr(0, eq);
    if (!iequals(name, "subject") && !iequals(name, "body") && !iequals(name, "cc") &&
        !iequals(name, "bcc"))
      return false;
    if (!valid_field_value(field.substr(eq + 1))) return false;
    if (amp == std::string_view::npos) return true;
    fields.remove_prefix(amp + 1);
  }
}

bool valid_store_link(std::string_view rest) {
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  return valid_host_name(rest.substr(0, rest.find_first_of("/?#")));
}

std::string host_of(const std::string& origin) {
  const auto pos = origin.find("://");
  return pos == std::string::npos ? origin : origin.substr(pos + 3);
}

// An API origin is reached over its own scheme and the matching socket
// scheme: a plain-http server (a local build's loopback server) over http
// and ws, a hosted one over https and wss.
std::vector<std::string> api_sources(const std::string& origin) {
  const std::string host = host_of(origin);
  if (origin.starts_with("http://")) return {"http://" + host, "ws://" + host};
  return {"https://" + host, "wss://" + host};
}

}  // namespace

Result<std::string> api_origin(std::string_view base_url) {
  if (base_url.empty() || base_url.size() > kMaxOpenUrlLength)
    return fail("the server address is empty or too long");
  // The policy is one header line of space- and semicolon-separated
  // sources; none of these may reach it from a configured address.
  for (char c : base_url)
    if (!url_char(c) || c == ';' || c == ',' || c == '\'')
      return fail("the server address holds a character it may not");
  const auto colon = base_url.find(':');
  const std::string scheme = ascii_lower(base_url.substr(0, colon));
  if (colon == std::string_view::npos || (scheme != "http" && scheme != "https"))
    return fail("the server address must start with http:// or https://");
  const auto authority = web_authority(base_url.substr(colon + 1));
  if (!authority) return fail("the server address has no valid host and port");
  return scheme + "://" + ascii_lower(*authority);
}

std::string content_security_policy(std::string_view api_base_url) {
  const std::string font_files = build::kFontFileHost;
  const std::string font_styles = build::kFontStyleHost;
  std::vector<std::string> connect = {"'self'", "http://localhost:8000", "ws://localhost:8000"};
  auto add = [&connect](const std::vector<std::string>& sources) {
    for (const auto& source : sources)
      if (std::find(connect.begin(), connect.end(), source) == connect.end())
        connect.push_back(source);
  };
  add(api_sources(build::kProductionApiOrigin));
  add(api_sources(build::kAlternativeApiOrigin));
  // The server the app is told to use (BACKEND_URL, config.json); an address
  // that is not a plain web origin is left out rather than trusted.
  if (auto configured = api_origin(api_base_url)) add(api_sources(*configured));
  add({"ipc:", "http://ipc.localhost"});
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "connect-src";
  for (const auto& source : connect) csp += " " + source;
  csp += "; ";
  csp += "img-src 'self' data: blob: https://" + host_of(font_files) + "; ";
  csp += "style-src 'self' 'unsafe-inline' https://" + host_of(font_styles) + "; ";
  csp += "font-src 'self' https://" + host_of(font_files) + "; ";
  csp += "script-src 'self'; ";
  csp += "media-src 'self' blob:; ";
  // No <base> element may move where the page's relative addresses lead.
  csp += "base-uri 'none'";
  return csp;
}

bool url_may_be_opened(std::string_view url) {
  // The length first: nothing else reads a longer text.
  if (url.empty() || url.size() > kMaxOpenUrlLength) return false;
  if (!std::all_of(url.begin(), url.end(), url_char)) return false;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  const auto rest = url.substr(colon + 1);
  if (iequals(scheme, "https") || iequals(scheme, "http")) return valid_web_link(rest);
  if (iequals(scheme, "mailto")) return valid_mail_link(rest);
  if (!kStoreScheme.empty() && iequals(scheme, kStoreScheme)) return valid_store_link(rest);
  return false;
}

}  // namespace perlune::config

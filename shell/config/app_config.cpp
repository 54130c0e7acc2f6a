#include "shell/config/app_config.hpp"

#include <regex>

#include "shell/config/build_settings.hpp"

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

std::string content_security_policy() {
  const std::string api = build::kProductionApiOrigin;
  const std::string alt = build::kAlternativeApiOrigin;
  const std::string font_files = build::kFontFileHost;
  const std::string font_styles = build::kFontStyleHost;
  auto host_of = [](const std::string& origin) {
    auto pos = origin.find("://");
    return pos == std::string::npos ? origin : origin.substr(pos + 3);
  };
  // Hosted API origins are reached over https and wss. A local build points
  // its API origin at a plain-http server on loopback; that one is allowed
  // over http and ws so the page can reach it at all.
  auto api_sources = [&](const std::string& origin) {
    const bool plain = origin.rfind("http://", 0) == 0;
    return plain ? " http://" + host_of(origin) + " ws://" + host_of(origin)
                 : " https://" + host_of(origin) + " wss://" + host_of(origin);
  };
  std::string connect = "'self' http://localhost:8000 ws://localhost:8000";
  for (const auto& origin : {api, alt}) connect += api_sources(origin);
  connect += " ipc: http://ipc.localhost";
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "connect-src " + connect + "; ";
  csp += "img-src 'self' data: blob: https://" + host_of(font_files) + "; ";
  csp += "style-src 'self' 'unsafe-inline' https://" + host_of(font_styles) + "; ";
  csp += "font-src 'self' https://" + host_of(font_files) + "; ";
  csp += "script-src 'self'; ";
  csp += "media-src 'self' blob:";
  return csp;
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

bool url_matches_open_pattern(const std::string& url) {
  static const std::regex pattern(std::string(kOpenPattern), std::regex::ECMAScript);
  return std::regex_match(url, pattern);
}

}  // namespace perlune::config

#include "desktop/config/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace perlune::config {
namespace {

TEST(AppConfig, MainWindowDefinition) {
  const WindowDefinition w = main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Perlune");
  EXPECT_EQ(w.entry, "index.html");
  EXPECT_EQ(w.inner_size.width, 1200);
  EXPECT_EQ(w.inner_size.height, 700);
  ASSERT_TRUE(w.min_size.has_value());
  EXPECT_EQ(w.min_size->width, 360);
  EXPECT_EQ(w.min_size->height, 600);
  EXPECT_TRUE(w.resizable && w.visible && w.focused && w.decorated);
  EXPECT_FALSE(w.always_on_top || w.fullscreen);
}

TEST(AppConfig, ContentSecurityPolicyDirectivesInOrder) {
  const std::string csp = content_security_policy();
  const std::vector<std::string> order = {"default-src 'self';",
                                          "connect-src 'self' ",
                                          "img-src 'self' data: blob: ",
                                          "style-src 'self' 'unsafe-inline' ",
                                          "font-src 'self' ",
                                          "script-src 'self';",
                                          "media-src 'self' blob:;",
                                          "base-uri 'none'"};
  size_t at = 0;
  for (const auto& directive : order) {
    const size_t found = csp.find(directive, at);
    ASSERT_NE(found, std::string::npos) << directive << " in " << csp;
    at = found;
  }
  EXPECT_NE(csp.find("http://localhost:8000 ws://localhost:8000"), std::string::npos);
  EXPECT_NE(csp.find("ipc: http://ipc.localhost"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

// The directive's sources, in order.
std::vector<std::string> connect_sources(const std::string& csp) {
  const auto start = csp.find("connect-src ") + std::string("connect-src ").size();
  const std::string directive = csp.substr(start, csp.find(';', start) - start);
  std::vector<std::string> out;
  for (size_t at = 0; at <= directive.size();) {
    const auto space = std::min(directive.find(' ', at), directive.size());
    out.push_back(directive.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

TEST(AppConfig, ConfiguredServerIsAllowedToConnect) {
  struct Case {
    std::string base_url;
    std::string origin;  // empty: refused, the policy stays the default one
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"HTTPS://API.Example.com/v1?x=1", "https://api.example.com"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://localhost:8000", "http://localhost:8000"},
      {"", ""},
      {"ftp://example.com", ""},
      {"javascript:alert(1)", ""},
      {"example.com:8000", ""},
      {"https://", ""},
      {"https://user:pw@example.com", ""},
      {"https://example.com:99999", ""},
      {"https://example.com:80 'unsafe-eval'", ""},
      {"https://example.com;script-src *", ""},
      {"https://example.com/;script-src", ""},
      {"https://example.com/a,b", ""},
      {"https://example.com/'x'", ""},
      {"https://example.com/\"x", ""},
      {"https://example.com\n", ""},
      {"https://ex*ample.com", ""},
  };
  const std::string defaults = content_security_policy();
  const auto default_sources = connect_sources(defaults);
  for (const auto& c : cases) {
    const auto origin = api_origin(c.base_url);
    EXPECT_EQ(origin ? *origin : "", c.origin) << c.base_url;
    const std::string csp = content_security_policy(c.base_url);
    // Only connect-src may change, and only by gaining the server's sources.
    EXPECT_EQ(csp.substr(csp.find("; img-src")), defaults.substr(defaults.find("; img-src")))
        << c.base_url;
    const auto sources = connect_sources(csp);
    for (const auto& source : default_sources)
      EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end()) << source;
    if (c.origin.empty()) {
      EXPECT_EQ(csp, defaults) << c.base_url;
      continue;
    }
    const bool plain = c.origin.starts_with("http://");
    const std::string host = c.origin.substr(c.origin.find("://") + 3);
    for (const std::string& wanted : {c.origin, (plain ? "ws://" : "wss://") + host})
      EXPECT_NE(std::find(sources.begin(), sources.end(), wanted), sources.end())
          << wanted << " in " << csp;
  }
  // A server on another port of a default host is a different origin.
  EXPECT_EQ(std::count(default_sources.begin(), default_sources.end(), "http://127.0.0.1:8123"), 0);
}

TEST(AppConfig, OpenPatternAllowsWebLinksAndPlainMail) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::string max_path(kMaxOpenUrlLength - std::string("https://x.example/").size(), 'a');
  const Case cases[] = {
      {"https://perlune.app/privacy", true},
      {"HTTPS://perlune.app", true},
      {"http://example.com", true},
      {"https://example.com:8443/a?b=c&d=%20e#f", true},
      {"https://x.example/" + max_path, true},
      {"https://xn--bcher-kva.example/", true},
      {"https://my-site.co.uk/", true},
      {"mailto:support@perlune.app", true},
      {"mailto:a.b+c@example.org?subject=Hello%20there&body=Line%0Atwo", true},
      {"mailto:a@b.example?cc=c@d.example", true},
      // Longer than the limit, however well formed.
      {"https://x.example/" + max_path + "a", false},
      {"https://x" + std::string(30000, 'a'), false},
      {"https://x/" + std::string(200000, 'a'), false},
      // Other schemes.
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/x", false},
      {"tel:12345", false},
      {"quellmark://verify-email?token=x", false},
      {"data:text/html,<p>x</p>", false},
      {"httpsx://example.com", false},
      // Other platforms' stores have nothing to open on Linux.
      {"macappstore://apps.apple.com/app/id1", false},
      {"ms-windows-store://pdp/?productid=1", false},
      // No host, a user name, a malformed host or port.
      {"https://", false},
      {"https:example.com", false},
      {"https:///path", false},
      {"https://perlune.app@evil.example/", false},
      {"https://user:pw@example.com/", false},
      {"https://%65vil.example/", false},
      {"https://exa..mple.com/", false},
      {"https://example.com:0/", false},
      {"https://example.com:99999/", false},
      {"https://example.com:/", false},
      {"https://[zz]/", false},
      // This machine, its network, addresses in numbers, names no DNS gives out.
      {"http://127.0.0.1:8000/", false},
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"http://0x7f.0.0.1/", false},
      {"http://0177.0.0.1/", false},
      {"https://[::1]:8443/x", false},
      {"https://[2001:db8::1]/", false},
      {"http://localhost:8000/", false},
      {"http://LOCALHOST/", false},
      {"http://api.localhost/", false},
      {"http://router/", false},
      {"https://-evil.example/", false},
      {"https://evil-.example/", false},
      {"https://ev_il.example/", false},
      {"https://example.c0m/", false},
      {"https://example.x/", false},
      {"https://example.com./", false},
      {"mailto:me@127.0.0.1", false},
      {"mailto:me@localhost", false},
      {"https://evil.example\\@good.example/", false},
      // Spaces, controls and bytes outside ASCII.
      {" https://example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\xc3\xa9", false},
      {std::string("https://example.com/\0x", 21), false},
      {"https://example.com/\"onclick", false},
      // Mail with a file to attach, another field, an escaped name or no address.
      {"mailto:a?subject=x&attach=/etc/passwd", false},
      {"mailto:a@b.example?subject=x&attach=/etc/passwd", false},
      {"mailto:a@b.example?attachment=%2Fetc%2Fpasswd", false},
      {"mailto:a@b.example?%61ttach=x", false},
      {"mailto:a@b.example?subject=x?attach=/etc/passwd", false},
      {"mailto:a@b.example?subject=x/y", false},
      {"mailto:a@b.example?subject=%zz", false},
      {"mailto:a@b.example?subject", false},
      {"mailto:a@b.example?", false},
      {"mailto:a@b.example#x", false},
      {"mailto:", false},
      {"mailto:a", false},
      {"mailto:@b.example", false},
      {"mailto:a@b@c.example", false},
      {"mailto:a,b@c.example", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_may_be_opened(c.url), c.allowed) << c.url.substr(0, 120);
}

TEST(AppConfig, GrantsBelongToMainOnly) {
  for (Facility f : {Facility::OsInfo, Facility::Notifications, Facility::OpenUrl,
                     Facility::ProcessExit, Facility::SpawnSidecar, Facility::DeepLink}) {
    EXPECT_TRUE(window_has_grant("main", f));
    EXPECT_FALSE(window_has_grant("window-names", f));
    EXPECT_FALSE(window_has_grant("", f));
  }
}

TEST(AppConfig, CommandsAreGrantedPerWindow) {
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "set_monitoring_enabled", true},
      {"main", "get_api_config", true},
      {"main", "close_window_names_helper", true},
      {"window-names", "window_names_allowed", true},
      {"window-names", "close_window_names_helper", true},
      {"window-names", "set_monitoring_enabled", false},
      {"window-names", "set_watcher_refresh_token", false},
      {"window-names", "save_export", false},
      {"window-names", "get_api_config", false},
      {"window-names", "ask_for_window_names", false},
      {"other", "window_names_allowed", false},
      {"", "get_api_config", false},
      {"Main", "get_api_config", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_may_call(c.window, c.command), c.allowed) << c.window << " " << c.command;
}

TEST(AppConfig, IdentityAndResources) {
  EXPECT_EQ(kVersion, PERLUNE_PROJECT_VERSION);  // the version set in CMake, nothing else
  EXPECT_EQ(kBundleId, "com.orvantis.quellmark");
  EXPECT_EQ(kSidecarName, "watcher");
  EXPECT_EQ(bundle_icons().size(), 5u);
  const auto endpoints = updater_endpoints();
  for (const auto& e : endpoints) EXPECT_TRUE(e.ends_with("/release.json")) << e;
}

}  // namespace
}  // namespace perlune::config

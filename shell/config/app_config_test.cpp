#include "shell/config/app_config.hpp"

#include <gtest/gtest.h>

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
                                          "media-src 'self' blob:"};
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

TEST(AppConfig, OpenPatternTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://perlune.app/privacy", true},
      {"http://example.com", true},
      {"mailto:support@perlune.app", true},
      {"tel:12345", true},
      {"macappstore://apps.apple.com/app/id1", true},
      {"ms-windows-store://pdp/?productid=1", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"ftp://example.com/x", false},
      {"quellmark://verify-email?token=x", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_matches_open_pattern(c.url), c.allowed) << c.url;
}

TEST(AppConfig, GrantsBelongToMainOnly) {
  for (Facility f : {Facility::OsInfo, Facility::Notifications, Facility::OpenUrl,
                     Facility::ProcessExit, Facility::SpawnSidecar, Facility::DeepLink}) {
    EXPECT_TRUE(window_has_grant("main", f));
    EXPECT_FALSE(window_has_grant("window-names", f));
    EXPECT_FALSE(window_has_grant("", f));
  }
}

TEST(AppConfig, IdentityAndResources) {
  EXPECT_EQ(kVersion, "2.4.1");
  EXPECT_EQ(kBundleId, "com.orvantis.quellmark");
  EXPECT_EQ(kSidecarName, "watcher");
  EXPECT_EQ(bundle_icons().size(), 5u);
  const auto endpoints = updater_endpoints();
  for (const auto& e : endpoints) EXPECT_TRUE(e.ends_with("/release.json")) << e;
}

}  // namespace
}  // namespace perlune::config

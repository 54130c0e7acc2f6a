#include "host/updater/url.hpp"

#include <gtest/gtest.h>

namespace perlune::updater {
namespace {

TEST(FetchUrl, HttpsAnywhereHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://download.example.com/release.json", true},
      {"HTTPS://Download.Example.com/release.json", true},
      {"https://203.0.113.5:8443/r.json", true},
      {"http://127.0.0.1:8700/release.json", true},
      {"http://127.255.0.9/release.json", true},
      {"http://localhost:8000/release.json", true},
      {"http://LOCALHOST/release.json", true},
      {"http://[::1]:8080/release.json", true},
      {"http://example.com/release.json", false},
      {"http://10.0.0.1/release.json", false},
      {"http://128.0.0.1/release.json", false},
      {"http://127.0.0.1.example.com/release.json", false},
      {"http://localhost.example.com/release.json", false},
      {"http://[::2]/release.json", false},
      {"http://[::ffff:127.0.0.1]/release.json", false},
      {"ftp://example.com/release.json", false},
      {"file:///etc/passwd", false},
      {"https://user:secret@example.com/release.json", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\r\nX-Injected: 1", false},
      {"https://:443/", false},
      {"https://example.com:0/", false},
      {"https://example.com:65536/", false},
      {"https://example.com:/", false},
      {"//example.com/release.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fetch_url(c.url).ok(), c.allowed) << c.url;
}

TEST(FetchUrl, SplitsHostPortAndTarget) {
  auto u = parse_url("https://Example.com:8443/path/r.json?x=1#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->tls);
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->target, "/path/r.json?x=1");
  EXPECT_EQ(u->authority(), "example.com:8443");

  auto bare = parse_url("http://[::1]");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->host, "::1");
  EXPECT_EQ(bare->port, 80);
  EXPECT_EQ(bare->target, "/");
  EXPECT_EQ(bare->to_string(), "http://[::1]/");
}

TEST(FetchUrl, ResolvesRedirectsUnderTheSameRule) {
  const auto base = *parse_url("http://127.0.0.1:9000/releases/2.5/release.json?x=1");
  EXPECT_EQ(resolve_location(base, "/other/a.tar.gz")->to_string(),
            "http://127.0.0.1:9000/other/a.tar.gz");
  EXPECT_EQ(resolve_location(base, "a.tar.gz")->to_string(),
            "http://127.0.0.1:9000/releases/2.5/a.tar.gz");
  EXPECT_EQ(resolve_location(base, "https://cdn.example.com/a.tar.gz")->to_string(),
            "https://cdn.example.com/a.tar.gz");
  EXPECT_EQ(resolve_location(base, "//localhost:9001/a")->to_string(), "http://localhost:9001/a");
  EXPECT_FALSE(resolve_location(base, "http://cdn.example.com/a.tar.gz").ok());
  EXPECT_FALSE(resolve_location(base, "//cdn.example.com/a.tar.gz").ok());
  EXPECT_FALSE(resolve_location(base, "").ok());
  EXPECT_FALSE(resolve_location(base, "/a\r\nb").ok());
}

}  // namespace
}  // namespace perlune::updater

#include "sidecars/watcher/config.hpp"

#include <map>

#include <gtest/gtest.h>

namespace perlune::watcher {
namespace {

TEST(BackendUrl, ParsesWhatTheShellHandsOver) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    int port;
    const char* base_path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8000", false, "127.0.0.1", 8000, ""},
      {"http://localhost:8000/", false, "localhost", 8000, ""},
      {"HTTP://LOCALHOST", false, "LOCALHOST", 80, ""},
      {"http://[::1]:9000/api/", false, "::1", 9000, "/api"},
      {"https://api.example.com", true, "api.example.com", 443, ""},
      {"https://api.example.com:8443/v1//", true, "api.example.com", 8443, "/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_backend_url(c.text);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->base_path, c.base_path);
  }
}

TEST(BackendUrl, RejectsUnusableAndUnsafeAddresses) {
  const char* cases[] = {
      "",
      "ftp://example.com",
      "127.0.0.1:8000",
      "http://",
      "http://:8000",
      "http://127.0.0.1:0",
      "http://127.0.0.1:65536",
      "http://127.0.0.1:80x",
      "http://127.0.0.1:",
      "http://[::1",
      "http://[nonsense]:80",
      "http://user:pw@127.0.0.1",
      "http://127.0.0.1/?q=1",
      "http://bad host/",
      // Tokens must not cross a network in the clear.
      "http://api.example.com",
      "http://10.0.0.5:8000",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_backend_url(text).ok());
  }
}

TEST(BackendUrl, LoopbackHosts) {
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_TRUE(is_loopback_host("127.3.4.5"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_FALSE(is_loopback_host("128.0.0.1"));
  EXPECT_FALSE(is_loopback_host("localhost.example.com"));
  EXPECT_FALSE(is_loopback_host("::2"));
}

GetEnv env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LoadConfig, ReadsTheEnvironment) {
  auto config = load_config(env_of({{"BACKEND_URL", "http://127.0.0.1:8000"},
                                    {"WATCHER_REFRESH_TOKEN", "rt-1"},
                                    {"PERLUNE_PARENT_PID", "4242"},
                                    {"WATCHER_INTERVAL_SECONDS", "5"}}));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->refresh_token, "rt-1");
  EXPECT_EQ(config->parent_pid, 4242);
  EXPECT_EQ(config->interval, std::chrono::seconds(5));

  auto defaults = load_config(
      env_of({{"BACKEND_URL", "http://127.0.0.1:8000"}, {"WATCHER_REFRESH_TOKEN", "rt"}}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->parent_pid.has_value());
  EXPECT_EQ(defaults->interval, std::chrono::seconds(30));
}

TEST(LoadConfig, ExplainsWhatIsWrong) {
  const std::string url = "http://127.0.0.1:8000";
  struct Case {
    std::map<std::string, std::string> env;
    const char* mentions;
  };
  const Case cases[] = {
      {{{"WATCHER_REFRESH_TOKEN", "rt"}}, "BACKEND_URL"},
      {{{"BACKEND_URL", url}}, "WATCHER_REFRESH_TOKEN"},
      {{{"BACKEND_URL", url}, {"WATCHER_REFRESH_TOKEN", ""}}, "WATCHER_REFRESH_TOKEN"},
      {{{"BACKEND_URL", url}, {"WATCHER_REFRESH_TOKEN", "rt"}, {"PERLUNE_PARENT_PID", "12ab"}},
       "PERLUNE_PARENT_PID"},
      {{{"BACKEND_URL", url}, {"WATCHER_REFRESH_TOKEN", "rt"}, {"PERLUNE_PARENT_PID", "1"}},
       "PERLUNE_PARENT_PID"},
      {{{"BACKEND_URL", url}, {"WATCHER_REFRESH_TOKEN", "rt"}, {"WATCHER_INTERVAL_SECONDS", "0"}},
       "WATCHER_INTERVAL_SECONDS"},
      {{{"BACKEND_URL", url}, {"WATCHER_REFRESH_TOKEN", "rt"}, {"WATCHER_INTERVAL_SECONDS", "31"}},
       "WATCHER_INTERVAL_SECONDS"},
  };
  for (const auto& c : cases) {
    auto config = load_config(env_of(c.env));
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().find(c.mentions), std::string::npos) << config.error();
  }
}

TEST(LoadConfig, NeverEchoesTheToken) {
  auto config = load_config(
      env_of({{"BACKEND_URL", "http://api.example.com"}, {"WATCHER_REFRESH_TOKEN", "secret-rt"}}));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().find("secret-rt"), std::string::npos);
}

}  // namespace
}  // namespace perlune::watcher

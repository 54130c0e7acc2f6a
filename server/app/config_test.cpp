/*
 * Runs parse_config on made-up arguments and environments and checks defaults, precedence and
 * refusals. env_of takes the place of process_env(), so the real environment has no effect on the
 * results.
 */
#include "server/app/config.hpp"

#include <gtest/gtest.h>

#include "server/http/cors.hpp"

namespace perlune::server::app {
namespace {

// The lambda keeps its own copy of the map, so the Env stays usable after the call that made it.
// Names not in the map read as unset.
Env env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Config, DefaultsAndXdgDataFolder) {
  // Both folders are given to show that XDG_DATA_HOME is preferred to HOME.
  auto c = parse_config({}, env_of({{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/u"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->host, "127.0.0.1");
  EXPECT_EQ(c->port, 8000);
  EXPECT_EQ(c->data_dir, "/x/share/perlune-server");
  EXPECT_EQ(c->handlers.access_token_lifetime, std::chrono::minutes(15));
  EXPECT_EQ(c->cors_origins, http::Cors::default_origins());
  auto home = parse_config({}, env_of({{"HOME", "/home/u"}}));
  EXPECT_EQ(home->data_dir, "/home/u/.local/share/perlune-server");
}

TEST(Config, ArgumentsWinOverEnvironment) {
  auto c = parse_config(
      {"--listen", "0.0.0.0:9000", "--data=/d", "--cors-origin", "http://127.0.0.1:4000"},
      env_of({{"PERLUNE_LISTEN", "127.0.0.1:1"},
              {"PERLUNE_DATA", "/env"},
              {"PERLUNE_CORS_ORIGINS", "http://a:1,http://b:2"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->host, "0.0.0.0");
  EXPECT_EQ(c->port, 9000);
  EXPECT_EQ(c->data_dir, "/d");
  // Two origins come from the variable and one from the argument, which is appended last.
  EXPECT_EQ(c->cors_origins.size(), http::Cors::default_origins().size() + 3);
  EXPECT_EQ(c->cors_origins.back(), "http://127.0.0.1:4000");
}

TEST(Config, RefusesBadSettings) {
  // In order: no colon, a port above 65535, a missing value, an unknown argument, a certificate
  // without a key. HOME is set below because the last case would otherwise stop at the missing
  // data folder, before the TLS check.
  const std::vector<std::vector<std::string>> bad_args = {{"--listen", "nohost"},
                                                          {"--listen", "h:99999"},
                                                          {"--listen"},
                                                          {"--bogus"},
                                                          {"--tls-cert", "c.pem"}};
  for (const auto& args : bad_args) {
    EXPECT_FALSE(parse_config(args, env_of({{"HOME", "/h"}}))) << args[0];
  }
  // The consent version fails on its minus sign, the zeros on the lower limit of 1, and the
  // origins on a missing scheme, a path and a user part.
  const std::map<std::string, std::string> bad_env[] = {
      {{"PERLUNE_SECRET_KEY", "short"}},
      {{"PERLUNE_ACCESS_TOKEN_MINUTES", "0"}},
      {{"PERLUNE_ACCOUNT_DELETION", "maybe"}},
      {{"PERLUNE_CONSENT_VERSION", "-1"}},
      {{"PERLUNE_VOICE_IDLE_SECONDS", "0"}},
      {{"PERLUNE_WEB_ORIGIN", "app.example.com"}},
      {{"PERLUNE_WEB_ORIGIN", "https://app.example.com/verify"}},
      {{"PERLUNE_WEB_ORIGIN", "https://user:pw@app.example.com"}},
  };
  // Copied, not referenced, because HOME is added to each entry of a const array.
  for (auto e : bad_env) {
    e["HOME"] = "/h";
    EXPECT_FALSE(parse_config({}, env_of(e))) << e.begin()->first;
  }
  auto web = parse_config(
      {}, env_of({{"HOME", "/h"}, {"PERLUNE_WEB_ORIGIN", "https://app.example.com/"}}));
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(web->handlers.web_origin, "https://app.example.com");
  EXPECT_EQ(web->cors_origins.back(), "https://app.example.com");
  auto off = parse_config({}, env_of({{"HOME", "/h"}, {"PERLUNE_ACCOUNT_DELETION", "off"}}));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->handlers.deletion_enabled);
}

}  // namespace
}  // namespace perlune::server::app

#include "server/util/url.hpp"

#include <gtest/gtest.h>

namespace perlune::server::util {
namespace {

TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://API.Example.com/v1/", "https://api.example.com"},
      {"https://user:s3cret@llm.example.com:8443/v1?key=abc#x", "https://llm.example.com:8443"},
      {"http://[::1]:11434/v1", "http://[::1]:11434"},
      {"http://host?token=1", "http://host"},
      {"ftp://host", std::nullopt},
      {"http://", std::nullopt},
      {"https://user@/path", std::nullopt},
      {"host:80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace perlune::server::util

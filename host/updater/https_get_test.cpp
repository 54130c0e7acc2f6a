// HTTPS against a loopback TLS server whose certificate the test makes: the
// updater fetches only from a trusted peer that is the host it asked for.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/updater/http_get.hpp"
#include "host/updater/updater_test_support.hpp"
#include "tests/support/loopback.hpp"

namespace perlune::updater {
namespace {

TEST(HttpsGet, FetchesOnlyFromATrustedServerOfTheRightName) {
  test_support::TestCertificate certificate("updater-tls");
  ASSERT_TRUE(certificate.made) << "openssl could not make a test certificate";

  struct Case {
    const char* name;
    bool trust;
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"trusted, right name", true, "localhost", true},
      {"untrusted certificate", false, "localhost", false},
      {"trusted, other name", true, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default trust store honours SSL_CERT_FILE when the context is made.
    setenv("SSL_CERT_FILE",
           c.trust ? certificate.cert.c_str() : (certificate.dir / "none.pem").c_str(), 1);
    test_support::OneShotTlsServer server(
        certificate, "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nrelease");
    std::string body;
    GetOptions options;
    options.step_timeout = std::chrono::seconds(10);
    options.on_body = [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t>) {
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    };
    auto url = parse_fetch_url("https://" + std::string(c.host) + ":" +
                               std::to_string(server.port()) + "/release.json");
    ASSERT_TRUE(url.ok());
    auto response = http_get(*url, options);
    if (c.ok) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(body, "release");
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().find("TLS handshake"), std::string::npos) << response.error();
      EXPECT_TRUE(body.empty());
    }
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace perlune::updater

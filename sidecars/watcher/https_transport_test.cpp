// HTTPS against a loopback TLS server whose certificate the test makes:
// the peer must be trusted and must be the host that was asked for.
#include <cstdlib>

#include <gtest/gtest.h>

#include "sidecars/watcher/http_transport.hpp"
#include "tests/support/loopback.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;

BackendUrl https(const std::string& host, std::uint16_t port) {
  BackendUrl url;
  url.tls = true;
  url.host = host;
  url.port = port;
  return url;
}

TEST(HttpsTransport, TalksOnlyToATrustedServerOfTheRightName) {
  test_support::TestCertificate cert("watcher-tls");
  ASSERT_TRUE(cert.made) << "openssl could not make a test certificate";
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
    if (c.trust)
      setenv("SSL_CERT_FILE", cert.cert.c_str(), 1);
    else
      setenv("SSL_CERT_FILE", (cert.dir / "none.pem").c_str(), 1);
    test_support::OneShotTlsServer server(
        cert, "\r\n\r\n{}", "HTTP/1.1 201 Created\r\nContent-Length: 14\r\n\r\n{\"accepted\":0}");
    HttpTransport transport(https(c.host, server.port()), 5s);
    auto resp = transport.post_json("/activity", "t", "{}");
    if (c.ok) {
      ASSERT_TRUE(resp.ok()) << resp.error();
      EXPECT_EQ(resp->status, 201);
      EXPECT_EQ(resp->body, "{\"accepted\":0}");
    } else {
      ASSERT_FALSE(resp.ok());
      EXPECT_NE(resp.error().find("TLS handshake"), std::string::npos) << resp.error();
    }
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace perlune::watcher

// HTTPS against a loopback TLS server whose certificate the test makes: the
// updater fetches only from a trusted peer that is the host it asked for.
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/updater/http_get.hpp"
#include "host/updater/updater_test_support.hpp"

namespace perlune::updater {
namespace {

namespace fs = std::filesystem;

class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const int conn = accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nrelease";
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(conn);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpsGet, FetchesOnlyFromATrustedServerOfTheRightName) {
  testing::TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout '" +
      key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a test certificate";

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
    setenv("SSL_CERT_FILE", c.trust ? cert.c_str() : (dir.path() / "none.pem").c_str(), 1);
    TlsServer server(cert, key);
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

// HTTPS against a loopback TLS server whose certificate the test makes:
// the peer must be trusted and must be the host that was asked for.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sidecars/watcher/http_transport.hpp"

namespace perlune::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Certificate {
  fs::path dir = fs::temp_directory_path() / ("watcher-tls-" + std::to_string(getpid()));
  fs::path cert = dir / "cert.pem";
  fs::path key = dir / "key.pem";
  bool made = false;
  Certificate() {
    fs::create_directories(dir);
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    made = std::system(cmd.c_str()) == 0;
  }
  ~Certificate() { fs::remove_all(dir); }
};

class TlsServer {
 public:
  explicit TlsServer(const Certificate& c) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, c.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, c.key.c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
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
      while (request.find("\r\n\r\n{}") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 201 Created\r\nContent-Length: 14\r\n\r\n{\"accepted\":0}";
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

BackendUrl https(const std::string& host, std::uint16_t port) {
  BackendUrl url;
  url.tls = true;
  url.host = host;
  url.port = port;
  return url;
}

TEST(HttpsTransport, TalksOnlyToATrustedServerOfTheRightName) {
  Certificate cert;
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
    TlsServer server(cert);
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

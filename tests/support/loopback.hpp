#pragma once
// Test helpers for clients that talk to a server: a listening socket on a
// free loopback port, a certificate for "localhost" made with the openssl
// tool, and a one-connection TLS server that answers with canned bytes.
// Header-only; a test that uses the TLS part links OpenSSL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace perlune::test_support {

// Reads one HTTP/1.1 request (head and a Content-Length body) from a
// connection; empty when the peer closed before it was whole.
inline std::string read_request(int conn) {
  std::string request;
  char buf[8192];
  for (;;) {
    const auto n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return {};
    request.append(buf, static_cast<std::size_t>(n));
    const auto head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      if (const auto at = request.find(name); at != std::string::npos && at < head_end) {
        length = std::stoul(request.substr(at + 16));
      }
    }
    if (request.size() >= head_end + 4 + length) return request;
  }
}

// A socket listening on 127.0.0.1 at a port the system picked.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, backlog) != 0)
      std::abort();  // a test machine without loopback cannot run these tests
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  // Wakes a thread blocked in accept() and closes the socket.
  void stop() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A self-signed certificate for "localhost", valid for a day.
struct TestCertificate {
  std::filesystem::path dir;
  std::filesystem::path cert;
  std::filesystem::path key;
  bool made = false;

  explicit TestCertificate(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))),
        cert(dir / "cert.pem"),
        key(dir / "key.pem") {
    std::filesystem::create_directories(dir);
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    made = std::system(make.c_str()) == 0;
  }
  ~TestCertificate() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;
};

// Accepts one TLS connection, reads until the request contains `request_end`,
// writes `answer` and closes.
class OneShotTlsServer {
 public:
  OneShotTlsServer(const TestCertificate& certificate, std::string request_end, std::string answer)
      : request_end_(std::move(request_end)), answer_(std::move(answer)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, certificate.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, certificate.key.c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotTlsServer() {
    listener_.stop();
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  OneShotTlsServer(const OneShotTlsServer&) = delete;
  OneShotTlsServer& operator=(const OneShotTlsServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

 private:
  void serve() {
    const int conn = accept(listener_.fd(), nullptr, nullptr);
    if (conn < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find(request_end_) == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(conn);
  }

  LoopbackListener listener_{4};
  std::string request_end_;
  std::string answer_;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

}  // namespace perlune::test_support

#include "sidecars/watcher/http_transport.hpp"

#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;

// A one-connection HTTP server on loopback that records the raw request and
// answers with a canned response (or not at all).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string response) : response_(std::move(response)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    listener_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve() {
    const int conn = accept(listener_.fd(), nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    for (;;) {
      const auto n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      const auto head_end = request_.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t length = 0;
      if (const auto at = request_.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(request_.substr(at + 16));
      if (request_.size() >= head_end + 4 + length) break;
    }
    if (!response_.empty()) {
      (void)!write(conn, response_.data(), response_.size());
    } else {
      // Say nothing until the client gives up.
      while (read(conn, buf, sizeof buf) > 0) {
      }
    }
    close(conn);
  }

  std::string response_;
  test_support::LoopbackListener listener_{4};
  std::thread thread_;
  std::string request_;
};

BackendUrl local(std::uint16_t port, std::string base = "", bool tls = false) {
  BackendUrl url;
  url.tls = tls;
  url.host = "127.0.0.1";
  url.port = port;
  url.base_path = std::move(base);
  return url;
}

TEST(HttpTransport, SendsAJsonPostAndReadsTheAnswer) {
  LoopbackServer server(
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n"
      "{\"accepted\":2}");
  HttpTransport transport(local(server.port(), "/api"));
  auto resp = transport.post_json("/activity", "at-123", R"({"readings":[]})");
  ASSERT_TRUE(resp.ok()) << resp.error();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "{\"accepted\":2}");

  const std::string req = server.request();
  EXPECT_TRUE(req.starts_with("POST /api/activity HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(req.find("Authorization: Bearer at-123\r\n"), std::string::npos);
  EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(req.ends_with("\r\n\r\n{\"readings\":[]}")) << req;
}

TEST(HttpTransport, NoBearerMeansNoAuthorizationHeader) {
  LoopbackServer server("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}");
  HttpTransport transport(local(server.port()));
  auto resp = transport.post_json("/auth/refresh", "", R"({"refresh_token":"x"})");
  ASSERT_TRUE(resp.ok()) << resp.error();
  EXPECT_EQ(resp->status, 401);
  EXPECT_EQ(server.request().find("Authorization"), std::string::npos);
}

TEST(HttpTransport, FailuresWithoutAnAnswerAreErrors) {
  struct Case {
    const char* name;
    std::string response;
    bool tls;
    const char* mentions;
  };
  const std::string huge =
      "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000000, 'x');
  const Case cases[] = {
      {"silent server", "", false, "timed out"},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", false, "reading response"},
      {"oversized body", huge, false, "reading response"},
      {"plain server for https", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, "TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.response);
    HttpTransport transport(local(server.port(), "", c.tls), 500ms);
    auto resp = transport.post_json("/activity", "t", "{}");
    ASSERT_FALSE(resp.ok());
    EXPECT_NE(resp.error().find(c.mentions), std::string::npos) << resp.error();
  }
}

TEST(HttpTransport, NothingListening) {
  std::uint16_t port = 0;
  {
    LoopbackServer probe("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    port = probe.port();
    HttpTransport(local(port)).post_json("/", "", "{}").ok();
  }
  auto resp = HttpTransport(local(port)).post_json("/activity", "", "{}");
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().find("connecting"), std::string::npos) << resp.error();
}

}  // namespace
}  // namespace perlune::watcher

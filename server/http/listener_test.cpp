// The listener's limits against the real server binary: header size, idle
// connections, chunked bodies over the limit, and running out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/tests/server_process.hpp"

namespace perlune::server {
namespace {

using testing::ServerProcess;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends `bytes` (keeping the connection open for writing) and reads until
// the server closes it. nullopt when it has not closed after a generous
// guard, so that a connection the server forgets fails the test instead of
// hanging it.
std::optional<std::string> send_and_wait_for_close(std::uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) {
      ::close(fd);
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

int status_of(const std::string& raw) {
  return raw.starts_with("HTTP/1.1 ") ? std::atoi(raw.substr(9, 3).c_str()) : 0;
}

TEST(ListenerLimits, HeadersOverTheLimitAnswer431) {
  ServerProcess server;
  struct Case {
    std::size_t header_bytes;
    int status;
  } cases[] = {{15 * 1024, 200}, {17 * 1024, 431}, {200 * 1024, 431}};
  for (const auto& c : cases) {
    auto r = testing::raw_request(server.port(), "GET /health HTTP/1.1\r\nHost: t\r\nX-Pad: " +
                                                     std::string(c.header_bytes, 'p') +
                                                     "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << c.header_bytes;
  }
  EXPECT_EQ(server.get("/health").status, 200);
}

// A connection that sends nothing, or stops in the middle of its header or
// between requests, is closed after the idle time.
TEST(ListenerLimits, IdleConnectionsAreClosed) {
  ServerProcess server({.args = {}, .env = {{"PERLUNE_HTTP_IDLE_SECONDS", "1"}}});
  for (const std::string& sent :
       {std::string(), std::string("GET /health HTTP/1.1\r\nHost: t\r\n")}) {
    auto got = send_and_wait_for_close(server.port(), sent);
    ASSERT_TRUE(got) << "still open: " << sent;
    EXPECT_EQ(*got, "");
  }
  // Kept alive after an answer, then idle.
  auto got = send_and_wait_for_close(server.port(), "GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(status_of(*got), 200);
}

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    std::ostringstream size;
    size << std::hex << part.size();
    out += size.str() + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A chunked body announces no length, so the limit is found while reading.
TEST(ListenerLimits, AChunkedBodyOverTheLimitAnswers413) {
  ServerProcess server({.args = {}, .env = {{"PERLUNE_MAX_BODY_BYTES", "2048"}}});
  auto user = testing::sign_up(server, "chunked@example.com");
  struct Case {
    std::size_t title_bytes;
    int status;
  } cases[] = {{100, 201}, {3000, 413}, {5 * 1024 * 1024, 413}};
  for (const auto& c : cases) {
    std::string body = testing::Json({{"title", std::string(c.title_bytes, 'a')}}).dump();
    auto r = testing::raw_request(
        server.port(), "POST /tasks HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                           user.access_token +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                           "Connection: close\r\n\r\n" +
                           chunked(body, 1000));
    EXPECT_EQ(r.status, c.status) << c.title_bytes;
  }
  EXPECT_EQ(server.get("/tasks", user.access_token).json().size(), 1u);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Out of descriptors, accepting pauses (and says so once) instead of
// spinning, and resumes when connections close.
TEST(ListenerLimits, RunningOutOfDescriptorsPausesAccepting) {
  const std::string warning = "cannot accept connections";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::unique_ptr<ServerProcess> server;
  try {
    server = std::make_unique<ServerProcess>();
  } catch (...) {
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(server);

  // Connections the server accepts and waits on until its descriptors run out.
  std::vector<int> held;
  while (held.size() < 2000 && count_of(server->log(), warning) == 0) {
    int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    if (held.size() % 50 == 0) {
      // Each connection is accepted on its own time; a request on the newest
      // one answers only once the ones before it have been taken in turn.
      (void)!::send(fd, "GET /health HTTP/1.1\r\nHost: t\r\n\r\n", 34, MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 2000);
    }
  }
  ASSERT_EQ(count_of(server->log(), warning), 1) << server->log();
  // More arrive while it cannot take them: still said once.
  for (int i = 0; i < 20; ++i) {
    int fd = connect_to(server->port());
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_EQ(count_of(server->log(), warning), 1);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(server->get("/health").status, 200) << server->log();
}

}  // namespace
}  // namespace perlune::server

// The voice socket's limits against the real server binary: who may open it
// (by origin), how the machine's sessions are shared, and the close frames
// that idle and oversized sockets get.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "server/tests/server_process.hpp"

namespace perlune::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::Json;
using testing::ServerProcess;

class Socket {
 public:
  // Opens the socket; opened() says whether the server took the upgrade.
  Socket(std::uint16_t port, const std::string& token, const std::string& origin = "") : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    if (!origin.empty()) {
      ws_.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    }
    ws_.handshake(response_, "127.0.0.1", "/voice/ws?token=" + token, handshake_error_);
  }
  bool opened() const { return !handshake_error_; }
  unsigned refusal_status() const { return response_.result_int(); }

  // Whether the server sent something (or closed) within a generous wait:
  // a guard so that a socket the server forgets fails the test instead of
  // hanging it.
  bool answers(int guard_ms = 15000) {
    pollfd p{ws_.next_layer().native_handle(), POLLIN, 0};
    return ::poll(&p, 1, guard_ms) == 1;
  }
  int fd() { return ws_.next_layer().native_handle(); }

  void send_json(const Json& j) {
    ws_.text(true);
    ws_.write(asio::buffer(j.dump()));
  }
  void send_binary(const std::string& bytes, beast::error_code& ec) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), ec);
  }
  // The next text message; nullopt once the socket has closed.
  std::optional<Json> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }
  // Reads until the socket closes; the code of the close frame the server
  // sent (0 when it sent none).
  int close_code() {
    while (answers() && read()) {
    }
    return ws_.reason().code;
  }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }

  // An utterance with no audio: the session answers with an error message.
  bool has_session() {
    send_json({{"type", "end"}});
    if (!answers()) return false;
    auto m = read();
    return m && (*m)["type"] == "error";
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  websocket::response_type response_;
  beast::error_code handshake_error_;
};

// Origins are allowed as CORS allows them: the app's own and configured
// ones; any other page is refused before the upgrade. The UI's development
// server is one of them only in a development build.
TEST(VoiceSocketLimits, OriginsAreCheckedLikeCors) {
  ServerProcess server({.args = {"--cors-origin", "https://app.example.com"}, .env = {}});
  auto user = testing::sign_up(server, "origins@example.com");
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"", true},  // not a browser
      {"perlune://app", true},
      {"https://app.example.com", true},
      {"https://evil.example", false},
      {"null", false},
      {"http://localhost:5173", PERLUNE_DEV_ORIGINS != 0},
  };
  for (const auto& c : cases) {
    Socket socket(server.port(), user.access_token, c.origin);
    EXPECT_EQ(socket.opened(), c.allowed) << c.origin;
    if (c.allowed) {
      EXPECT_TRUE(socket.has_session()) << c.origin;
    } else {
      EXPECT_EQ(socket.refusal_status(), 403u) << c.origin;
    }
    if (c.origin.empty()) continue;
    auto preflight = server.request(
        "OPTIONS", "/tasks", "", {{"Origin", c.origin}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.header("access-control-allow-origin"), c.allowed ? c.origin : "")
        << c.origin;
  }
}

TEST(VoiceSocketLimits, IdleAndOversizedSocketsGetACloseFrame) {
  ServerProcess server({.args = {}, .env = {{"PERLUNE_VOICE_IDLE_SECONDS", "1"}}});
  auto user = testing::sign_up(server, "limits@example.com");
  {
    Socket idle(server.port(), user.access_token);
    ASSERT_TRUE(idle.opened());
    EXPECT_EQ(idle.close_code(), 1000);
    EXPECT_EQ(idle.close_reason(), "idle");
  }
  {
    Socket oversized(server.port(), user.access_token);
    ASSERT_TRUE(oversized.opened());
    beast::error_code ec;
    oversized.send_binary(std::string(3 * 1024 * 1024, 'a'), ec);  // may be cut off midway
    EXPECT_EQ(oversized.close_code(), 1009);
  }
}

// When the machine is full, a newcomer takes an idle session of whoever holds
// the most, while they hold more than the newcomer would.
TEST(VoiceSocketLimits, AFullMachineIsSharedBetweenUsers) {
  ServerProcess server(
      {.args = {}, .env = {{"PERLUNE_VOICE_SESSIONS", "4"}, {"PERLUNE_SIGNUPS_PER_HOUR", "100"}}});
  auto ann = testing::sign_up(server, "ann-holds@example.com");
  std::vector<std::unique_ptr<Socket>> anns;
  for (int i = 0; i < 4; ++i) {
    anns.push_back(std::make_unique<Socket>(server.port(), ann.access_token));
    ASSERT_TRUE(anns.back()->has_session());
  }
  std::vector<std::unique_ptr<Socket>> others;
  for (const char* name : {"bob", "cat", "dan"}) {
    auto user = testing::sign_up(server, std::string(name) + "-joins@example.com");
    others.push_back(std::make_unique<Socket>(server.port(), user.access_token));
    EXPECT_TRUE(others.back()->has_session()) << name;
    // One of Ann's sockets was closed for the newcomer.
    std::vector<pollfd> fds;
    for (auto& a : anns) fds.push_back({a->fd(), POLLIN, 0});
    ASSERT_EQ(::poll(fds.data(), fds.size(), 15000), 1) << name;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      EXPECT_EQ(anns[i]->close_code(), 1013);
      EXPECT_EQ(anns[i]->close_reason(), "busy");
      anns.erase(anns.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // One each now: Eve is refused, and everyone keeps theirs.
  auto eve = testing::sign_up(server, "eve-late@example.com");
  Socket late(server.port(), eve.access_token);
  ASSERT_TRUE(late.opened());
  EXPECT_EQ(late.close_code(), 1013);
  ASSERT_EQ(anns.size(), 1u);
  EXPECT_TRUE(anns.front()->has_session());
  for (auto& o : others) EXPECT_TRUE(o->has_session());
}

}  // namespace
}  // namespace perlune::server

#pragma once
// A scripted HTTP/1.1 server on loopback for clients of outside services:
// each request is answered with the next scripted answer (status, content
// type, a body sent whole or in timed pieces, an optional delay), and the
// raw requests are kept for the test to read. Plain HTTP, one request per
// connection. Header-only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.hpp"

namespace perlune::test_support {

struct ScriptedAnswer {
  int status = 200;
  std::string content_type = "application/json";
  // The body; more than one piece goes out chunked, `pause` apart.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  // Before answering at all (or until the client hangs up).
  std::chrono::milliseconds delay{0};
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(std::vector<ScriptedAnswer> script)
      : script_(script.begin(), script.end()) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    listener_.stop();
    thread_.join();
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // Each request as it came: head and body.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      const int conn = accept(listener_.fd(), nullptr, nullptr);
      if (conn < 0) return;
      answer(conn);
      close(conn);
    }
  }

  static void send_all(int conn, const std::string& bytes) {
    (void)!send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void answer(int conn) {
    const std::string request = read_request(conn);
    if (request.empty()) return;
    ScriptedAnswer next{500, "application/json", {"{}"}, {}, {}};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
      }
    }
    if (next.delay.count() > 0) {
      // Waits out the delay, or until the client gives up and closes.
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(next.delay.count())) > 0) return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(next.status) +
                       " Scripted\r\nContent-Type: " + next.content_type +
                       "\r\nConnection: close\r\n";
    if (next.pieces.size() <= 1) {
      const std::string body = next.pieces.empty() ? "" : next.pieces.front();
      send_all(conn, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      return;
    }
    send_all(conn, head + "Transfer-Encoding: chunked\r\n\r\n");
    for (std::size_t i = 0; i < next.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(next.pause);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", next.pieces[i].size());
      send_all(conn, size + next.pieces[i] + "\r\n");
    }
    send_all(conn, "0\r\n\r\n");
  }

  LoopbackListener listener_;
  std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace perlune::test_support

#pragma once
// A scripted OpenAI-compatible chat-completions endpoint on loopback for the
// model engine's tests: real HTTP, canned answers, the raw requests kept.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/loopback.hpp"

namespace perlune::coach::model::testing {

using Json = nlohmann::json;

struct Scripted {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering (or until the client hangs up)
};

// Answers each request with the next scripted answer and keeps the raw
// requests for the test to read.
class ScriptedEndpoint {
 public:
  explicit ScriptedEndpoint(std::vector<Scripted> script) : script_(script.begin(), script.end()) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedEndpoint() {
    listener_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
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

  void answer(int conn) {
    std::string request;
    char buf[8192];
    for (;;) {
      const auto n = read(conn, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
      const auto head_end = request.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t length = 0;
      if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(request.substr(at + 16));
      }
      if (request.size() >= head_end + 4 + length) break;
    }
    Scripted next{500, "{}"};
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
    const std::string text = "HTTP/1.1 " + std::to_string(next.status) +
                             " X\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(next.body.size()) + "\r\nConnection: close\r\n\r\n" +
                             next.body;
    (void)!send(conn, text.data(), text.size(), MSG_NOSIGNAL);
  }

  test_support::LoopbackListener listener_;
  std::mutex mutex_;
  std::deque<Scripted> script_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A chat-completions answer with the given tool calls (name, arguments).
inline std::string answer_with(const std::vector<std::pair<std::string, Json>>& calls,
                               const std::string& content = "") {
  Json tool_calls = Json::array();
  for (const auto& [name, args] : calls) {
    tool_calls.push_back({{"id", "call_" + std::to_string(tool_calls.size())},
                          {"type", "function"},
                          {"function", {{"name", name}, {"arguments", args.dump()}}}});
  }
  Json message = {{"role", "assistant"},
                  {"content", content.empty() ? Json(nullptr) : Json(content)},
                  {"tool_calls", tool_calls}};
  return Json{{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"model", "coach-small"},
              {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "tool_calls"}}}}}
      .dump();
}

}  // namespace perlune::coach::model::testing

#pragma once
// A scripted OpenAI-compatible chat-completions endpoint on loopback for the
// model engine's tests: real HTTP, canned answers, the raw requests kept.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/scripted_http.hpp"

namespace perlune::coach::model::testing {

using Json = nlohmann::json;

struct Scripted {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering (or until the client hangs up)
};

// The shared scripted server, answering JSON bodies in one piece.
class ScriptedEndpoint : public test_support::ScriptedHttpServer {
 public:
  explicit ScriptedEndpoint(const std::vector<Scripted>& script)
      : ScriptedHttpServer(answers(script)) {}

 private:
  static std::vector<test_support::ScriptedAnswer> answers(const std::vector<Scripted>& script) {
    std::vector<test_support::ScriptedAnswer> out;
    for (const auto& s : script)
      out.push_back({s.status, "application/json", {s.body}, {}, s.delay});
    return out;
  }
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

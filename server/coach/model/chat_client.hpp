#pragma once
// A client for the OpenAI-compatible chat-completions protocol with tool
// calls (POST {base}/v1/chat/completions), the one local runners and hosted
// services both serve. It knows the protocol, not the coach.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace perlune::server::outbound {
class Poster;
}

namespace perlune::coach::model {

struct ChatSettings {
  std::string base_url;  // "http://127.0.0.1:8080"; a trailing "/v1" is accepted too
  std::string model;
  std::string api_key;  // empty: no Authorization header
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

struct ToolCall {
  std::string name;
  nlohmann::json arguments;  // always an object
};

struct ChatAnswer {
  std::string content;  // empty when the model only called tools
  std::vector<ToolCall> tool_calls;
};

// The longest answer read; a bigger one is an error, not a truncated reply.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// Reads choices[0].message of a chat-completions answer. Arguments may come
// as a JSON string (the protocol) or as an object (some local runners).
Result<ChatAnswer> parse_chat_answer(std::string_view body);

// "{base}/v1/chat/completions"; fails on anything but an http(s) URL.
Result<std::string> completions_url(std::string_view base_url);

class ChatClient {
 public:
  explicit ChatClient(ChatSettings settings);

  // Sends `request` (model, messages, tools, ...; "model" is filled in) and
  // reads the answer. Errors never carry the API key or the answer's body.
  Result<ChatAnswer> complete(nlohmann::json request) const;

  const ChatSettings& settings() const { return settings_; }

 private:
  ChatSettings settings_;
  std::shared_ptr<server::outbound::Poster> poster_;  // keeps connections between requests
};

}  // namespace perlune::coach::model

/*
 * Sends one chat-completions request and turns the reply into text and tool calls.
 * ChatClient::complete builds the URL, fills in the model, posts through the shared Poster while
 * collecting the body up to a size limit, and hands a finished body to parse_chat_answer. Parsing
 * checks the type of each JSON value before reading it, and problems found there come back as
 * failed Results with fixed messages that quote nothing from the reply.
 */
#include "server/coach/model/chat_client.hpp"

#include <algorithm>
#include <cstdint>

#include "server/outbound/post.hpp"

namespace perlune::coach::model {
namespace {

using Json = nlohmann::json;

// A missing "type" is accepted, but one that is present must be "function". Missing, null or blank
// arguments become an empty object, so callers can rely on arguments being an object.
Result<ToolCall> read_tool_call(const Json& call) {
  if (!call.is_object()) return fail("a tool call is not an object");
  auto type = call.find("type");
  if (type != call.end() && !(type->is_string() && *type == "function")) {
    return fail("a tool call is not a function call");
  }
  auto function = call.find("function");
  if (function == call.end() || !function->is_object()) return fail("a tool call has no function");
  auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return fail("a tool call has no name");
  ToolCall out;
  out.name = name->get<std::string>();
  auto args = function->find("arguments");
  if (args == function->end() || args->is_null()) {
    out.arguments = Json::object();
  } else if (args->is_object()) {
    out.arguments = *args;
  } else if (args->is_string()) {
    const auto& text = args->get_ref<const std::string&>();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      out.arguments = Json::object();
    } else {
      // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
      // tests. Valid JSON such as a list is refused there too.
      out.arguments = Json::parse(text, nullptr, false);
      if (out.arguments.is_discarded() || !out.arguments.is_object()) {
        return fail("the arguments of a tool call are not a JSON object");
      }
    }
  } else {
    return fail("the arguments of a tool call are not a JSON object");
  }
  return out;
}

}  // namespace

// Only the first choice is read. Missing or null content leaves an empty string, and null
// tool_calls count as none.
Result<ChatAnswer> parse_chat_answer(std::string_view body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the answer is not a JSON object");
  auto choices = doc.find("choices");
  if (choices == doc.end() || !choices->is_array() || choices->empty()) {
    return fail("the answer has no choices");
  }
  const Json& choice = (*choices)[0];
  if (!choice.is_object()) return fail("the answer's choice is not an object");
  auto message = choice.find("message");
  if (message == choice.end() || !message->is_object()) return fail("the answer has no message");

  ChatAnswer answer;
  if (auto content = message->find("content"); content != message->end()) {
    if (content->is_string()) {
      answer.content = content->get<std::string>();
    } else if (!content->is_null()) {
      return fail("the answer's content is not text");
    }
  }
  if (auto calls = message->find("tool_calls"); calls != message->end() && !calls->is_null()) {
    if (!calls->is_array()) return fail("the answer's tool calls are not a list");
    for (const auto& call : *calls) {
      auto read = read_tool_call(call);
      // One malformed call fails the whole answer, so a caller never gets a partial list of calls.
      if (!read) return fail(read.error());
      answer.tool_calls.push_back(std::move(*read));
    }
  }
  return answer;
}

Result<std::string> completions_url(std::string_view base_url) {
  std::string base(base_url);
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return fail("the base URL must start with http:// or https://");
  }
  if (base.find_first_of(" \t\r\n") != std::string::npos) {
    return fail("the base URL must not contain spaces");
  }
  return server::outbound::versioned_root(base) + "/chat/completions";
}

// Copies of a client share one Poster through the shared_ptr. It is created here because the
// header only forward-declares the class.
ChatClient::ChatClient(ChatSettings settings)
    : settings_(std::move(settings)), poster_(std::make_shared<server::outbound::Poster>()) {}

Result<ChatAnswer> ChatClient::complete(Json request) const {
  namespace outbound = server::outbound;
  auto url = completions_url(settings_.base_url);
  if (!url) return fail(url.error());
  // Replaces any model the caller set, in this function's own copy. The request must be a JSON
  // object or null, since indexing another type by key throws.
  request["model"] = settings_.model;
  outbound::Request post;
  post.url = *url;
  post.api_key = settings_.api_key;
  // Text from the board or the user may hold bytes that are not UTF-8.
  post.json = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  post.headers = {"Accept: application/json"};
  // A zero or negative setting becomes 1 ms, and the timeout message below reports this adjusted
  // value.
  post.timeout = std::max(settings_.timeout, std::chrono::milliseconds(1));
  post.whole_answer_within_timeout = true;

  std::string body;
  auto sent = poster_->post(post, [&](std::string_view bytes, const std::string&) {
    // Tested before appending, so body never grows past the limit; an answer of exactly 1 MiB
    // still fits.
    if (body.size() + bytes.size() > kMaxAnswerBytes) return false;
    body.append(bytes);
    return true;
  });
  if (!sent) return fail(sent.error());
  // Size is the callback's sole reason to return false, so a stopped transfer is reported as too
  // large. Another reason to stop would need its own message.
  if (sent->stopped) return fail("the answer is larger than 1 MiB");
  if (const auto& f = sent->failure) {
    switch (f->kind) {
      case outbound::Failure::Kind::kTimeout:
        return fail("no answer within " + std::to_string(post.timeout.count()) + " ms");
      case outbound::Failure::Kind::kTransport:
        return fail("request failed: " + f->transport_error);
      case outbound::Failure::Kind::kStatus:
        // Reports the status code alone and leaves the collected body out of the error.
        return fail("answered HTTP " + std::to_string(f->status));
    }
  }
  return parse_chat_answer(body);
}

}  // namespace perlune::coach::model

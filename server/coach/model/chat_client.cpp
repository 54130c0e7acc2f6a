#include "server/coach/model/chat_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace perlune::coach::model {
namespace {

using Json = nlohmann::json;

struct Body {
  std::string text;
  bool too_big = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kMaxAnswerBytes) {
    body->too_big = true;
    return 0;  // makes libcurl stop with a write error
  }
  body->text.append(data, n);
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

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
  while (base.ends_with('/')) base.pop_back();
  // Many services print their base URL with the version in it already.
  if (!base.ends_with("/v1")) base += "/v1";
  return base + "/chat/completions";
}

ChatClient::ChatClient(ChatSettings settings) : settings_(std::move(settings)) {}

Result<ChatAnswer> ChatClient::complete(Json request) const {
  auto url = completions_url(settings_.base_url);
  if (!url) return fail(url.error());
  request["model"] = settings_.model;
  // Text from the board or the user may hold bytes that are not UTF-8.
  const std::string payload = request.dump(-1, ' ', false, Json::error_handler_t::replace);

  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot start libcurl");
  CURL* c = curl.get();

  curl_slist* list = nullptr;
  list = curl_slist_append(list, "Content-Type: application/json");
  list = curl_slist_append(list, "Accept: application/json");
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  if (!settings_.api_key.empty()) {
    list = curl_slist_append(list, ("Authorization: Bearer " + settings_.api_key).c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  if (!headers) return fail("cannot start libcurl");

  Body body;
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, settings_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_URL, url->c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // handlers run on many threads
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (body.too_big) return fail("the answer is larger than 1 MiB");
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return fail("no answer within " + std::to_string(timeout_ms) + " ms");
  }
  if (rc != CURLE_OK) return fail(std::string("request failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The body of an error answer is not repeated: some services echo the key.
  if (status < 200 || status > 299) return fail("answered HTTP " + std::to_string(status));
  return parse_chat_answer(body.text);
}

}  // namespace perlune::coach::model

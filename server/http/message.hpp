#pragma once
// Plain request and response records that route handlers see. The network
// layer (listener.cpp) converts Beast messages to and from these, so handler
// code never includes Asio or Beast headers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace perlune::server::http {

using Json = nlohmann::json;

struct Request {
  std::string method;                          // upper case: "GET", "POST", ...
  std::string path;                            // percent-decoded path without the query
  std::map<std::string, std::string> query;    // decoded query parameters
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string remote_address;  // client IP as text

  // Header value by lower-case name, or nullopt.
  std::optional<std::string> header(const std::string& lower_name) const;
};

class Later;

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set when the answer comes later (see Later); the rest is then only the
  // headers to add to it.
  std::shared_ptr<Later> deferred;

  static Response json(int status, const Json& value);
  // A body already written as JSON text (see append_json_string).
  static Response json_text(int status, std::string text);
  static Response no_content();
  // The error shape every client relies on: {"detail": <string or object>}.
  static Response error(int status, const Json& detail);
  // The answer is given later through `later`, from another thread; the work
  // pool's thread is free meanwhile.
  static Response later(std::shared_ptr<Later> later);
};

// An answer that comes after its handler has returned: work that waits on
// something slow (speech waits for its synthesiser) answers from its own
// thread instead of holding a thread of the work pool.
class Later {
 public:
  // The answer; only the first one counts. From any thread.
  void give(Response response);
  // For the listener: `then` runs once with the answer, on the thread that
  // gives it (at once when it was given already).
  void when_given(std::function<void(Response)> then);
  // For the listener when it stops: `then` is dropped unrun.
  void forget();

 private:
  std::mutex mutex_;
  std::optional<Response> answer_;
  std::function<void(Response)> then_;
  bool done_ = false;
};

// Appends `text` as a JSON string exactly as Response::json writes one (invalid
// UTF-8 replaced), for lists answered often enough that building a Json tree
// first is most of their cost.
void append_json_string(std::string& out, std::string_view text);
// The same, or null.
void append_json_nullable(std::string& out, const std::optional<std::string>& text);

// Thrown inside a handler to answer with an error; the router turns it into
// {"detail": ...} with the given status, so it never leaves the request.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, Json detail);
  int status() const { return status_; }
  const Json& detail() const { return detail_; }

 private:
  int status_;
  Json detail_;
};

}  // namespace perlune::server::http

/*
 * Builds the response records handlers return and carries late answers from the thread that makes
 * them to the callback that sends them. A Later may see its answer or its callback first:
 * whichever comes first is stored under the mutex, and the second arrival triggers the single
 * delivery. The JSON writers append text straight to a string for bodies passed to json_text.
 */
#include "server/http/message.hpp"

#include <algorithm>

namespace perlune::server::http {

std::optional<std::string> Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

Response Response::json(int status, const Json& value) {
  Response r;
  r.status = status;
  // Invalid UTF-8 in stored text must not abort a response: replace it.
  r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

Response Response::later(std::shared_ptr<Later> later) {
  Response r;
  r.status = 202;  // never sent: the listener waits for the real answer
  r.body.clear();
  r.deferred = std::move(later);
  return r;
}

void Later::give(Response response) {
  std::function<void(Response)> then;
  {
    std::lock_guard lock(mutex_);
    // An answer already stored or delivered, or a forgotten Later, makes this one drop silently.
    if (done_ || answer_) return;
    if (!then_) {
      answer_ = std::move(response);
      return;
    }
    done_ = true;
    then = std::move(then_);
  }
  // Called after the lock is released, so a callback that reaches back into this Later does not
  // deadlock.
  then(std::move(response));
}

void Later::when_given(std::function<void(Response)> then) {
  std::optional<Response> answer;
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    if (!answer_) {
      // No answer yet: give will run this on its own thread. Registering again before then
      // replaces the earlier callback.
      then_ = std::move(then);
      return;
    }
    done_ = true;
    answer = std::move(answer_);
    answer_.reset();
  }
  then(std::move(*answer));
}

void Later::forget() {
  // Declared outside the locked block so that the callback, and whatever it captured, is destroyed
  // after the mutex is released.
  std::function<void(Response)> dropped;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    dropped = std::move(then_);
    answer_.reset();
  }
}

Response Response::json_text(int status, std::string text) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

void append_json_string(std::string& out, std::string_view text) {
  // Printable ASCII without quotes or backslashes is written as it is; the
  // rest goes through the serializer, so both ways give the same bytes.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up fail one of the two range checks whether char is signed or not, so UTF-8
    // text takes the serializer path.
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_nullable(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  // Clears the JSON default, as there is no body to describe.
  r.content_type.clear();
  return r;
}

Response Response::error(int status, const Json& detail) {
  return json(status, Json{{"detail", detail}});
}

static std::string what_of(const Json& detail) {
  // A string is taken without its JSON quotes; an object becomes its JSON text.
  return detail.is_string() ? detail.get<std::string>() : detail.dump();
}

HttpError::HttpError(int status, Json detail)
    : std::runtime_error(what_of(detail)), status_(status), detail_(std::move(detail)) {}

}  // namespace perlune::server::http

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
  r.content_type.clear();
  return r;
}

Response Response::error(int status, const Json& detail) {
  return json(status, Json{{"detail", detail}});
}

static std::string what_of(const Json& detail) {
  return detail.is_string() ? detail.get<std::string>() : detail.dump();
}

HttpError::HttpError(int status, Json detail)
    : std::runtime_error(what_of(detail)), status_(status), detail_(std::move(detail)) {}

}  // namespace perlune::server::http

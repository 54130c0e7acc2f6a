#include "server/http/message.hpp"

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

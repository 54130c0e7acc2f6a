#pragma once
// POSTs to outside HTTP services (the chat model, the speech service) over
// libcurl. Handles are kept between requests so their connections and TLS
// sessions are reused. Only http and https, no redirects, no signals.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace perlune::server::outbound {

// An OpenAI-compatible service's root: "{base}/v1", whether or not the base
// already ends in "/v1" (many services print it that way).
std::string versioned_root(std::string base_url);

// A base URL an outside service may be reached at: http or https with a host,
// and no user, password, query or fragment. Messages never repeat the URL.
Result<void> check_base_url(const std::string& base_url);

struct FormPart {
  std::string name;
  std::string data;
  std::string filename;  // empty: a plain field
  std::string type;      // empty: libcurl's default
};

struct Request {
  std::string url;
  std::string api_key;  // sent as a bearer token when set
  std::string json;     // the body, as application/json, unless `form` is given
  std::vector<FormPart> form;
  std::vector<std::string> headers;  // further "Name: value" lines
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  // true: the whole exchange must end within `timeout`; false: the transfer
  // ends once it has not moved for `timeout` (a long spoken answer streams on).
  bool whole_answer_within_timeout = false;
};

// Why a request got no usable answer. The body of an error answer is never
// read: some services echo the request, key and all.
struct Failure {
  enum class Kind { kTimeout, kTransport, kStatus } kind;
  std::string transport_error;  // libcurl's words for kTransport
  long status = 0;              // for kStatus
};

struct Outcome {
  bool stopped = false;  // on_body asked to stop
  std::optional<Failure> failure;
};

// Takes each piece of a 2xx answer's body; false stops the transfer.
using OnBody = std::function<bool(std::string_view bytes, const std::string& content_type)>;

class Poster {
 public:
  Poster();
  ~Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  // Fails only when libcurl cannot start; every answer is in the Outcome.
  Result<Outcome> post(const Request& request, const OnBody& on_body);

 private:
  void* take();
  void give(void* handle);

  std::mutex mutex_;
  std::vector<void*> idle_;
};

}  // namespace perlune::server::outbound

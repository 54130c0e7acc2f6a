#pragma once
// One HTTP(S) GET with redirects, time limits and a body cap. HTTPS checks
// the peer's certificate chain against the system CA store and its name.
// Blocking; the body is handed over piece by piece as it arrives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "common/result.hpp"
#include "host/updater/url.hpp"

namespace perlune::updater {

struct GetOptions {
  // Limit for each step: connecting, the TLS handshake, sending, and every read.
  std::chrono::milliseconds step_timeout{std::chrono::seconds(30)};
  // Limit for the whole exchange, redirects included; none when unset.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A longer body (by Content-Length or by what arrives) ends the request.
  std::uint64_t max_body = 1024 * 1024;
  int max_redirects = 5;
  std::string user_agent = "Perlune-Updater";
  // Each piece of a successful (2xx) body with the Content-Length, when given.
  std::function<void(std::span<const std::uint8_t>, std::optional<std::uint64_t>)> on_body;
  // A stop request ends the exchange at once, wherever it waits.
  std::stop_token stop;
};

inline constexpr const char* kStoppedError = "the request was stopped";

struct GetResponse {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  Url url;  // the address that answered, after redirects
};

// Non-2xx answers are a response, not an error (their body is not read);
// errors are transport failures, refused redirects, oversized bodies and a
// stop request (kStoppedError).
Result<GetResponse> http_get(const Url& url, const GetOptions& options);

}  // namespace perlune::updater
